// The request/reply conversation with a board.
//
// Every request goes out on RequestPipe and is answered by one reply on
// ReplyPipe, read into the same buffer. Lines travel in reverse bit order:
// line n is bit 7 - n of a wire byte (the Encode/Decode pairs below).
#pragma once

#include <cstdint>

#include "platform.h"
#include "tobrelio.h"

namespace tobrelio {

constexpr std::uint8_t RequestPipe = 0x02;  // endpoint 2 OUT
constexpr std::uint8_t ReplyPipe = 0x81;    // endpoint 1 IN

constexpr std::uint8_t Cmd_Read = 0x10;
constexpr std::uint8_t Cmd_Write = 0x20;
constexpr std::uint8_t Cmd_BoardId = 0x40;
constexpr std::uint8_t Cmd_EdgeSet = 0x50;
constexpr std::uint8_t Cmd_EdgeRead = 0x60;

constexpr std::uint32_t MessageBufferSize = 4;  // the longest request
constexpr std::uint32_t ReplyLength = 2;
// A whole packet of the reply pipe (full-speed bulk): a read this large takes
// a reply of any length at once, leaving nothing behind for the next read.
constexpr std::uint32_t MaxPacketSize = 64;

// Every request ends in one byte that carries nothing; we send it as 0.
constexpr std::uint8_t RequestPadding = 0x00;

// Swaps bit i with bit 7 - i: turns a line byte into a wire byte and back.
constexpr std::uint8_t ReverseBits(std::uint8_t value) {
  value = static_cast<std::uint8_t>((value & 0xF0) >> 4 | (value & 0x0F) << 4);
  value = static_cast<std::uint8_t>((value & 0xCC) >> 2 | (value & 0x33) << 2);
  return static_cast<std::uint8_t>((value & 0xAA) >> 1 | (value & 0x55) << 1);
}

// The wire encoding of each value, both ways: Encode turns a line byte (bit n
// is line n) into the byte that travels, Decode the travelling byte back into
// a line byte. The library encodes what it sends and decodes what it reads;
// a simulated board does the opposite, so both sides use the same pair and
// cannot disagree. Every line travels as wire bit 7 - n; the inputs and the
// edge mask also travel inverted, so a clear wire bit is an active line.
constexpr std::uint8_t EncodeOutputs(std::uint8_t outputs) { return ReverseBits(outputs); }
constexpr std::uint8_t DecodeOutputs(std::uint8_t wire) { return ReverseBits(wire); }

constexpr std::uint8_t EncodeEdgeMask(std::uint8_t mask) {
  return static_cast<std::uint8_t>(~ReverseBits(mask));
}
constexpr std::uint8_t DecodeEdgeMask(std::uint8_t wire) {
  return ReverseBits(static_cast<std::uint8_t>(~wire));
}

constexpr std::uint8_t EncodeInputs(std::uint8_t inputs) {
  return static_cast<std::uint8_t>(~ReverseBits(inputs));
}
constexpr std::uint8_t DecodeInputs(std::uint8_t wire) {
  return ReverseBits(static_cast<std::uint8_t>(~wire));
}

constexpr std::uint8_t EncodeEdgeState(std::uint8_t state) { return ReverseBits(state); }
constexpr std::uint8_t DecodeEdgeState(std::uint8_t wire) { return ReverseBits(wire); }

// Writes the request in request[0 .. length) to the board, then reads its
// reply into `reply`. Both transfers are synchronous, each is tried once.
// Returns whether both succeeded; *replyLength gets the number of reply bytes
// the board sent (the caller decides whether a short reply matters).
//
// The board's replies are 2 bytes, but the read asks for a whole packet:
// WinUSB keeps what a read does not take (partial reads allowed, no
// auto-flush, by default) and would hand the rest of a longer reply to the
// next exchange as its answer.
bool ExchangeRequest(const Platform &platform, UsbHandle session, std::uint8_t (&request)[MessageBufferSize],
                     std::uint32_t length, std::uint8_t (&reply)[MaxPacketSize], std::uint32_t *replyLength);

// Sets PIPE_TRANSFER_TIMEOUT of `pipe` on the session, in milliseconds.
bool SetPipeTimeout(const Platform &platform, UsbHandle session, std::uint8_t pipe, std::uint32_t ms);

// How long a line operation on an open board waits for the board to take its
// request and to answer; Open sets it on both pipes of the slot's session.
constexpr std::uint32_t TransferTimeoutMs = TOBRELIO_TRANSFER_TIMEOUT_MS;

// Clearing the reply pipe: each read waits at most DrainReadMs, and the
// first one that times out ends it; after MaxDrainReads reads that all got
// a reply, the board is still talking and clearing has failed.
constexpr std::uint32_t DrainReadMs = TOBRELIO_PROBE_DRAIN_MS;
constexpr std::uint32_t MaxDrainReads = TOBRELIO_PROBE_DRAIN_READS;
constexpr std::uint32_t NotDrained = 0xFFFFFFFFu;

// Reads away every reply already waiting on the reply pipe (why the library
// clears, when, and the one late answer no clearing reaches: "Waiting" in
// tobrelio.h, which is where that story is told), each read into
// a whole packet so that no rest of a long reply stays behind. The reply
// pipe's time-out must be DrainReadMs. Returns 0 when a read timed out,
// which means the pipe is empty; otherwise the error of a read that failed
// in another way, or NotDrained when replies kept coming (or a read failed
// without saying why).
std::uint32_t DrainReplies(const Platform &platform, UsbHandle session);

}  // namespace tobrelio
