/*
 * Entry point: hands the process to smssrv_main, which never returns.
 */
#include "server/zelsms/smssrv_main.h"

int main() { zelsms::smssrv_main(); }
