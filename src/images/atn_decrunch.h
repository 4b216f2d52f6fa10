// Unpacking of the game's crunched images ("ATN!" or "IMP!" streams) in place in guest memory.
//
// A crunched image at P: the magic, the unpacked length L and the offset of the trailer T from
// P. The packed stream lies below T and is read backwards; the unpacked data grows downwards
// from P + L. The header displaces the stream's first 12 bytes, which the trailer keeps.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAtnMagic = 0x41544E21;  // "ATN!"
inline constexpr uint32_t kImpMagic = 0x494D5021;  // "IMP!"
inline constexpr uint32_t kAtnHeaderBytes = 12;
inline constexpr uint32_t kAtnTrailerBytes = 46;

// The bytes a crunched image's stream takes from its header on, up to the end of its trailer,
// read from its first 12 bytes (big-endian, as on the disk): 0 when they hold neither magic.
uint64_t atn_stream_bytes(const uint8_t* header);

// Unpacks the image at guest address p in place: the unpacked length, or 0 when the long at p
// is neither magic (nothing changed). A header, trailer or stream that would reach outside
// guest memory fails with a log line (category "disk") and 0; a stream found corrupt only
// while unpacking may have written inside guest memory by then.
uint32_t atn_decrunch(uint32_t p);

// The same on any span of memory standing for guest RAM (mem[0] is guest address 0).
uint32_t atn_decrunch_span(uint8_t* mem, uint32_t mem_size, uint32_t p);
