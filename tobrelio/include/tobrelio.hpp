/*
 * tobrelio.hpp - C++17 wrapper over the six exports of tobrelio.h.
 *
 * Header-only, with no state of its own: tobrelio.h stays the one source of
 * truth for what each call does, and the rules on call order and threads
 * written there hold here unchanged (one tobrelio::board is used by one
 * thread at a time; no board may be opened while another call runs).
 *
 *   tobrelio::board board(3);            // opens board 3, throws on failure
 *   board.write(0x01);                   // output line 0 on
 *   std::uint8_t inputs = board.read();  // bit n is input line n
 *   board.write(0x00);
 *                                        // closed when `board` goes away
 *
 * Failures are tobrelio::status values carried as std::error_code in the
 * category tobrelio::status_category(), whose messages are the texts of
 * Tobrel_StatusText(). Every operation that can fail comes twice: one throws
 * tobrelio::error, the other takes a trailing std::error_code & and never
 * throws. Status_Ok is the value 0, so a cleared error_code means success.
 */
#ifndef TOBRELIO_HPP
#define TOBRELIO_HPP

#if !(__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#error "tobrelio.hpp needs C++17 or later; tobrelio.h serves older C and C++"
#endif

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include "tobrelio.h"

namespace tobrelio {

/** The results of the library, with the values of the Status_ constants. */
enum class status : std::uint16_t {
  ok = Status_Ok,
  bad_board = Status_BadBoard,
  transfer_failed = Status_TransferFailed,
  already_open = Status_AlreadyOpen,
  too_many_interfaces = Status_TooManyInterfaces,
  open_failed = Status_OpenFailed,
  not_found = Status_NotFound,
};

namespace detail {

class status_category_type final : public std::error_category {
 public:
  const char *name() const noexcept override { return "tobrelio"; }
  std::string message(int value) const override {
    // A value outside 16 bits is no status; narrowing it could make one.
    if (value < 0 || value > 0xFFFF) return "unknown status";
    return Tobrel_StatusText(static_cast<BoardStatus>(value));
  }
};

}  // namespace detail

/** The error category of tobrelio::status; its name is "tobrelio". */
inline const std::error_category &status_category() noexcept {
  static const detail::status_category_type category;
  return category;
}

inline std::error_code make_error_code(status value) noexcept {
  return std::error_code(static_cast<int>(value), status_category());
}

}  // namespace tobrelio

namespace std {
template <>
struct is_error_code_enum<tobrelio::status> : true_type {};
}  // namespace std

namespace tobrelio {

/** What the throwing operations throw: a status and the call that gave it. */
class error : public std::system_error {
 public:
  explicit error(status value) : std::system_error(make_error_code(value)) {}
  error(status value, const std::string &what) : std::system_error(make_error_code(value), what) {}

  status board_status() const noexcept { return static_cast<status>(code().value()); }
};

/**
 * Owner of one open board: the constructor opens it, the destructor closes it.
 * Move-only. A board that owns nothing (its open failed, it was closed or
 * moved from) sends nothing: its line operations report status::bad_board
 * without calling the library, so they can never reach a board that another
 * object owns now.
 */
class board {
 public:
  /** Opens board `number` (0 to 15); throws tobrelio::error on failure. */
  explicit board(int number) : number_(number) {
    std::error_code ec;
    open(ec);
    check(ec, "Tobrel_Device_Open");
  }

  /** Opens board `number`; on failure sets `ec` and owns nothing. */
  board(int number, std::error_code &ec) noexcept : number_(number) { open(ec); }

  board(const board &) = delete;
  board &operator=(const board &) = delete;

  board(board &&other) noexcept : number_(other.number_), open_(other.open_) { other.open_ = false; }

  board &operator=(board &&other) noexcept {
    if (this != &other) {
      close();
      number_ = other.number_;
      open_ = other.open_;
      other.open_ = false;
    }
    return *this;
  }

  ~board() { close(); }

  /** The board number this object was made for, whether or not it owns the board. */
  int number() const noexcept { return number_; }

  /** True while this object owns an open board. */
  explicit operator bool() const noexcept { return open_; }

  /** Closes the board now; does nothing when this object owns none. */
  void close() noexcept {
    if (open_) {
      open_ = false;
      Tobrel_Device_Close(wire_number());
    }
  }

  /** Sets the 8 output lines: bit n of `outputs` for line n. */
  void write(std::uint8_t outputs) {
    std::error_code ec;
    write(outputs, ec);
    check(ec, "Tobrel_Write");
  }
  void write(std::uint8_t outputs, std::error_code &ec) noexcept {
    report(open_ ? Tobrel_Write(wire_number(), outputs) : not_open, ec);
  }

  /** The 8 input lines: bit n for line n. */
  std::uint8_t read() {
    std::error_code ec;
    std::uint8_t inputs = read(ec);
    check(ec, "Tobrel_Read");
    return inputs;
  }
  /** On failure sets `ec` and returns 0. */
  std::uint8_t read(std::error_code &ec) noexcept {
    std::uint8_t inputs = 0;
    report(open_ ? Tobrel_Read(wire_number(), &inputs) : not_open, ec);
    return ec ? 0 : inputs;
  }

  /** Sets the edge detection: `mask` selects lines, `param` goes to the board unchanged. */
  void set_edge_detection(std::uint8_t mask, std::uint8_t param) {
    std::error_code ec;
    set_edge_detection(mask, param, ec);
    check(ec, "Tobrel_EdgeSet");
  }
  void set_edge_detection(std::uint8_t mask, std::uint8_t param, std::error_code &ec) noexcept {
    report(open_ ? Tobrel_EdgeSet(wire_number(), mask, param) : not_open, ec);
  }

  /** The edge detection state: bit n for line n. */
  std::uint8_t edge_state() {
    std::error_code ec;
    std::uint8_t state = edge_state(ec);
    check(ec, "Tobrel_EdgeRead");
    return state;
  }
  /** On failure sets `ec` and returns 0. */
  std::uint8_t edge_state(std::error_code &ec) noexcept {
    std::uint8_t state = 0;
    report(open_ ? Tobrel_EdgeRead(wire_number(), &state) : not_open, ec);
    return ec ? 0 : state;
  }

 private:
  // What the library answers for a board that is not open.
  static constexpr BoardStatus not_open = Status_BadBoard;

  void open(std::error_code &ec) noexcept {
    // A number that does not fit the library's 16 bits is out of range, not
    // another board number after narrowing.
    BoardStatus result =
        number_ >= INT16_MIN && number_ <= INT16_MAX ? Tobrel_Device_Open(wire_number()) : not_open;
    open_ = result == Status_Ok;
    report(result, ec);
  }

  std::int16_t wire_number() const noexcept { return static_cast<std::int16_t>(number_); }

  static void report(BoardStatus result, std::error_code &ec) noexcept {
    ec = make_error_code(static_cast<status>(result));
  }

  // The throwing forms are the reporting ones followed by this.
  void check(const std::error_code &ec, const char *call) const {
    if (ec) throw error(static_cast<status>(ec.value()), call_text(call));
  }

  std::string call_text(const char *call) const {
    return std::string(call) + "(" + std::to_string(number_) + ")";
  }

  int number_;
  bool open_ = false;
};

}  // namespace tobrelio

#endif /* TOBRELIO_HPP */
