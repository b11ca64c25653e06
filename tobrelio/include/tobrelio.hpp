/*
 * tobrelio.hpp - C++17 wrapper over the exports of tobrelio.h.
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
 *   std::vector<int> numbers = tobrelio::list_boards();  // e.g. {3, 5}
 *
 * Failures are tobrelio::status values carried as std::error_code in the
 * category tobrelio::status_category(), whose messages are the texts of
 * Tobrel_StatusText(). Every operation that can fail comes twice: one throws
 * tobrelio::error, whose what() names the board first ("board 3: no attached
 * board reports this number"), the other takes a trailing std::error_code &
 * and never throws. Status_Ok is the value 0, so a cleared error_code means
 * success.
 *
 * Outputs stay as they are when a board is closed and when the program ends:
 * neither the library nor the board switches them off. Write 0x00 before
 * closing, or ask a board object to do it with outputs_off_on_close(true).
 */
#ifndef TOBRELIO_HPP
#define TOBRELIO_HPP

#if !(__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#error "tobrelio.hpp needs C++17 or later; tobrelio.h serves older C and C++"
#endif

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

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
[[nodiscard]] inline const std::error_category &status_category() noexcept {
  static const detail::status_category_type category;
  return category;
}

[[nodiscard]] inline std::error_code make_error_code(status value) noexcept {
  return std::error_code(static_cast<int>(value), status_category());
}

}  // namespace tobrelio

namespace std {
template <>
struct is_error_code_enum<tobrelio::status> : true_type {};
}  // namespace std

namespace tobrelio {

/**
 * What the throwing operations throw: a status, and in what() the board it
 * concerns followed by the status text: "board 3: the board is already open".
 */
class error : public std::system_error {
 public:
  /** what() is the status text alone. */
  explicit error(status value) : error(value, std::string()) {}
  /** what() is "board <number>: " and the status text. */
  error(status value, int board) : error(value, "board " + std::to_string(board)) {}
  /** what() is `context`, ": " and the status text (the text alone when `context` is empty). */
  error(status value, const std::string &context) : error(value, context, std::string()) {}
  /** what() is `context`, ": " and `text` in place of the status text (when `text` is not empty). */
  error(status value, const std::string &context, const std::string &text)
      : std::system_error(make_error_code(value)),
        text_(Joined(context, text.empty() ? code().message() : text)) {}

  // std::system_error's own what() joins its parts in a way of each
  // standard library's choosing; this one is the same everywhere.
  const char *what() const noexcept override { return text_.what(); }

  [[nodiscard]] status board_status() const noexcept { return static_cast<status>(code().value()); }

 private:
  static std::string Joined(const std::string &context, const std::string &text) {
    return context.empty() ? text : context + ": " + text;
  }

  std::runtime_error text_;  // copied without throwing, as an exception must be
};

/**
 * Owner of one open board: the constructor opens it, the destructor closes it.
 * Move-only. A board that owns nothing (its open failed, it was closed or
 * moved from) sends nothing: its line operations report status::bad_board
 * without calling the library, so they can never reach a board that another
 * object owns now; their throwing forms say "board 3: the board is closed".
 *
 * Closing leaves the outputs as they are, unless outputs_off_on_close(true)
 * asked for them to be switched off first.
 */
class board {
 public:
  /** Opens board `number` (0 to 15); throws tobrelio::error on failure. */
  explicit board(int number) : number_(number) {
    std::error_code ec;
    open(ec);
    check(ec);
  }

  /** Opens board `number`; on failure sets `ec` and owns nothing. */
  board(int number, std::error_code &ec) noexcept : number_(number) { open(ec); }

  board(const board &) = delete;
  board &operator=(const board &) = delete;

  board(board &&other) noexcept
      : number_(other.number_), open_(other.open_), outputs_off_on_close_(other.outputs_off_on_close_) {
    other.open_ = false;
  }

  board &operator=(board &&other) noexcept {
    if (this != &other) {
      close();
      number_ = other.number_;
      open_ = other.open_;
      outputs_off_on_close_ = other.outputs_off_on_close_;
      other.open_ = false;
    }
    return *this;
  }

  ~board() { close(); }

  /** The board number this object was made for, whether or not it owns the board. */
  [[nodiscard]] int number() const noexcept { return number_; }

  /** True while this object owns an open board. */
  [[nodiscard]] explicit operator bool() const noexcept { return open_; }

  /**
   * With true, close() and the destructor write 0x00 (every output off)
   * before they close the board; off by default. A failure of that write is
   * not reported: where it must be known, call write(0x00) before closing.
   * A board moved from this object keeps the setting.
   */
  void outputs_off_on_close(bool off) noexcept { outputs_off_on_close_ = off; }

  /** Closes the board now; does nothing when this object owns none. */
  void close() noexcept {
    if (open_) {
      open_ = false;
      if (outputs_off_on_close_) static_cast<void>(Tobrel_Write(wire_number(), 0x00));
      Tobrel_Device_Close(wire_number());
    }
  }

  /** Sets the 8 output lines: bit n of `outputs` for line n. */
  void write(std::uint8_t outputs) {
    std::error_code ec;
    write(outputs, ec);
    check_line(ec);
  }
  void write(std::uint8_t outputs, std::error_code &ec) noexcept {
    report(open_ ? Tobrel_Write(wire_number(), outputs) : not_open, ec);
  }

  /** The 8 input lines: bit n for line n. */
  [[nodiscard]] std::uint8_t read() {
    std::error_code ec;
    std::uint8_t inputs = read(ec);
    check_line(ec);
    return inputs;
  }
  /** On failure sets `ec` and returns 0. */
  [[nodiscard]] std::uint8_t read(std::error_code &ec) noexcept {
    std::uint8_t inputs = 0;
    report(open_ ? Tobrel_Read(wire_number(), &inputs) : not_open, ec);
    return ec ? 0 : inputs;
  }

  /** Sets the edge detection: `mask` is a line byte, `param` goes to the board
      unchanged; what the board does with them is its own (tobrelio.h). */
  void set_edge_detection(std::uint8_t mask, std::uint8_t param) {
    std::error_code ec;
    set_edge_detection(mask, param, ec);
    check_line(ec);
  }
  void set_edge_detection(std::uint8_t mask, std::uint8_t param, std::error_code &ec) noexcept {
    report(open_ ? Tobrel_EdgeSet(wire_number(), mask, param) : not_open, ec);
  }

  /** The edge detection state byte the board reports, its bits in line order
      (bit n for line n); what they mean is the board's (tobrelio.h). */
  [[nodiscard]] std::uint8_t edge_state() {
    std::error_code ec;
    std::uint8_t state = edge_state(ec);
    check_line(ec);
    return state;
  }
  /** On failure sets `ec` and returns 0. */
  [[nodiscard]] std::uint8_t edge_state(std::error_code &ec) noexcept {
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
  void check(const std::error_code &ec) const {
    if (ec) throw error(static_cast<status>(ec.value()), number_);
  }

  // As check(), after a line operation: an object that owns no board got its
  // bad_board from itself, not from the library, and says so in the words of
  // the Python and .NET bindings.
  void check_line(const std::error_code &ec) const {
    if (!open_ && ec == status::bad_board)
      throw error(status::bad_board, "board " + std::to_string(number_), "the board is closed");
    check(ec);
  }

  int number_;
  bool open_ = false;
  bool outputs_off_on_close_ = false;
};

/**
 * The board numbers that are there, ascending, each once: the boards this
 * program has open and those an attached board reports when asked
 * (Tobrel_Device_List; it leaves nothing open and waits as Open does). On
 * failure sets `ec` (status::too_many_interfaces, or
 * std::errc::not_enough_memory) and returns no number; never throws.
 */
[[nodiscard]] inline std::vector<int> list_boards(std::error_code &ec) noexcept {
  std::vector<int> numbers;
  std::uint16_t boards = 0;
  ec = make_error_code(static_cast<status>(Tobrel_Device_List(&boards)));
  if (ec) return numbers;
  try {
    numbers.reserve(16);
  } catch (const std::bad_alloc &) {
    ec = std::make_error_code(std::errc::not_enough_memory);
    return numbers;
  }
  for (int number = 0; number < 16; ++number) {
    if ((boards >> number) & 1u) numbers.push_back(number);  // within the room reserved: no allocation
  }
  return numbers;
}

/** As list_boards(ec), but throws tobrelio::error (what(): the status text)
    on failure, or std::bad_alloc. */
[[nodiscard]] inline std::vector<int> list_boards() {
  std::error_code ec;
  std::vector<int> numbers = list_boards(ec);
  if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
  if (ec) throw error(static_cast<status>(ec.value()));
  return numbers;
}

}  // namespace tobrelio

#endif /* TOBRELIO_HPP */
