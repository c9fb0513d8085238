#pragma once
// Start-code searches over a window of a program stream, and the removal of audio and
// padding packets from a picture span. Every offset stays inside the given length.
#include <cstdint>

namespace zelfread {

constexpr std::uint8_t kPackCode = 0xBA;
constexpr std::uint8_t kPictureCode = 0x00;
constexpr std::uint8_t kSequenceCode = 0xB3;
constexpr std::uint8_t kSystemHeaderCode = 0xBB;
constexpr std::uint8_t kAudioCode = 0xC0;
constexpr std::uint8_t kVideoCode = 0xE0;
constexpr std::uint8_t kPaddingCode = 0xBE;

constexpr int kIPicture = 1;
constexpr int kPPicture = 2;

constexpr std::uint32_t kNotFound = 0xFFFFFFFF;

// First offset at or after from, below length - 4, where 00 00 01 code starts.
std::uint32_t find_code(const std::uint8_t* p, std::uint32_t length, std::uint8_t code, std::uint32_t from = 0);

// Coding type of the picture whose start code is at offset at: byte 5 of the header
// (the start code's first byte is byte 0); 0 when that byte lies outside the buffer.
int picture_type(const std::uint8_t* p, std::uint32_t length, std::uint32_t at);

// Backward from end (exclusive): the code whose four bytes end at end first, then one
// byte earlier each time while the distance from end to the code's first byte is at
// most count. The distance, or kNotFound.
std::uint32_t find_code_back(const std::uint8_t* p, std::uint32_t end, std::uint32_t count, std::uint8_t code);

// The same for a picture start code of an I picture; its coding type must lie below length.
std::uint32_t find_i_picture_back(const std::uint8_t* p, std::uint32_t length, std::uint32_t end, std::uint32_t count);

// Remove each packet of stream 0xC0 (resp. the padding stream) up to the next pack
// start code; with none following, everything from the packet on. Always 1.
int StripAudioPackets(std::uint8_t* buffer, std::uint32_t& length);
int StripPaddingPackets(std::uint8_t* buffer, std::uint32_t& length);

}  // namespace zelfread
