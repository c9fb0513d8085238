// QbxStart: the client connection broker.
#include "startsvc/service/service_main.h"

int main(int argc, char** argv) { return qbx::startsvc::qbxstart_main(argc, argv); }
