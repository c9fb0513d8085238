#pragma once
// Names and numbers that more than one program must spell alike: zelsms, QbxStart, the UI
// engine, the tools and the box itself. Nothing checks them across programs, so each is
// spelled here once; a program that wants a local name makes it an alias of one of these.
#include <cstdint>

namespace qbx::names {

// Global atoms.
// Added by zelsms while it runs; the engine waits for it before it locks a box or asks for
// a stream.
inline constexpr char kServerMarker[] = "@ZEL_SMS@";
// Added by the engine while a transcoded stream should go on; zelsms stops once the engine
// has deleted it (the STOP key).
inline constexpr char kContinueAtom[] = "@SMS_CONTINUE@";
// + box identity: zelsms holds it while it serves the box a read; the engine waits it out.
inline constexpr char kReadLockPrefix[] = "LL-";
// + box identity: the box's keys belong to the player; zelsms and the engine add it as play
// starts, the engine deletes it when the box is back in the menus.
inline constexpr char kKeyLockPrefix[] = "KK-";

// Named mutex around the favourites files, held by the engine, the search tool and QbxStart's
// first run while they read or rewrite them.
inline constexpr char kFavoritesMutex[] = "QBX_MUTEX_FAVORITES";
// The favourites files, one per kind of media, read and rewritten by the engine and the
// search tool; QbxStart's first run writes the radio one.
inline constexpr char kPictureFavoritesFile[] = "pict_favs.xml";
inline constexpr char kVideoFavoritesFile[] = "vide_favs.xml";
inline constexpr char kMusicFavoritesFile[] = "musi_favs.xml";
inline constexpr char kRadioFavoritesFile[] = "radi_favs.xml";

// The UI host program QbxStart starts for each box, and its command line:
// "Socket=N Dir=FOLDER /visible|/invisible".
inline constexpr char kHostProgram[] = "QbxMedia";
inline constexpr char kHostSocketArg[] = "Socket=";  // + the descriptor of the hand-over channel
inline constexpr char kHostFolderArg[] = "Dir=";     // + the box's work folder
inline constexpr char kHostVisibleArg[] = "/visible";
inline constexpr char kHostInvisibleArg[] = "/invisible";
// The class and title of the host's main window; the engine finds its host by them.
inline constexpr char kHostWindowClass[] = "ThunderRT6FormDC";
inline constexpr char kHostWindowTitle[] = "QuorvaleForm";

// HKLM key of the transcoder's video settings; the engine keeps the subtitle values there.
inline constexpr char kTranscodeVideoKey[] = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Video";

// Trick play: the transcoder's seek thread jumps this many seconds a picture; zelsms takes
// each fast read's picture from the first jump and goes back there.
inline constexpr int kTrickJumpSeconds = 10;

// TCP ports.
// The box's UI connection: QbxStart listens on it and hands each connection to the engine,
// whose network module keeps it; zelsms tells the box this port.
inline constexpr std::uint16_t kUiPort = 5906;
// zelsms's stream server; the box asks it for media.
inline constexpr std::uint16_t kStreamPort = 6337;

// UDP ports of zelsms's registration service and the box that asks it.
inline constexpr std::uint16_t kRegistrationPort = 16881;       // box -> zelsms
inline constexpr std::uint16_t kRegistrationReplyPort = 16882;  // zelsms -> box
inline constexpr std::uint16_t kIdPort = 16867;                 // box -> zelsms
inline constexpr std::uint16_t kIdReplyPort = 16868;            // zelsms -> box
inline constexpr std::uint16_t kNameImagePort = 16891;          // box -> zelsms
inline constexpr std::uint16_t kNameImageReplyPort = 16892;     // zelsms -> box
// The first of zelsms's boot file (TFTP) ports; the box loads its image there.
inline constexpr std::uint16_t kBootFilePort = 16869;

}  // namespace qbx::names
