#pragma once
// The command line of the velumor tool: GNU-style options, a table of commands, typed arguments.
//
// Options may come anywhere, before or after the command word (`--name value` or `--name=value`);
// `--` ends them. An option given before the command word must still be one the command takes. Bad usage is reported by throwing UsageError with a one-line reason; Run turns it into
// exit code 2 and a hint to try --help.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velumor::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionDef {
  std::string_view name;  // with its dashes: "--size"
  bool takesValue = false;
};

struct IconRequest {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 32;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class Invocation;

struct CommandDef {
  std::string_view name;
  std::string_view operands;  // "FILE OUT"; a trailing "..." repeats the last one
  std::string_view synopsisOptions;  // "[--size WxH] [--smooth]", shown in --help
  std::string_view summary;
  std::vector<OptionDef> options;  // besides the options every command takes
  int (*run)(Invocation&) = nullptr;
};

// One parsed command line: the command, its operands and options, and the output streams.
class Invocation {
 public:
  Invocation(const CommandDef& command, std::ostream& out, std::ostream& err) : command_(command), out_(out), err_(err) {}

  const CommandDef& command() const { return command_; }
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  const std::vector<std::string_view>& operands() const { return operands_; }
  std::string_view operand(std::size_t index) const { return operands_.at(index); }
  std::int32_t IntegerOperand(std::size_t index, std::string_view name) const;

  bool Flag(std::string_view option) const { return options_.count(std::string(option)) != 0; }
  std::optional<std::string_view> Value(std::string_view option) const;
  std::vector<std::string_view> Values(std::string_view option) const;  // a repeatable option

  // Typed option values; a value that does not parse or lies outside [min, max] is bad usage.
  std::int32_t Integer(std::string_view option, std::int32_t fallback, std::int32_t min, std::int32_t max) const;
  double Number(std::string_view option, double fallback, double min, double max) const;
  std::optional<Size> SizeValue(std::string_view option) const;  // WxH, 1 to kMaxSide a side
  std::optional<std::uint32_t> Colour(std::string_view option) const;  // RRGGBB, as red in the low byte

  const IconRequest& icon() const { return icon_; }

  // Reports a file problem as "velumor: NAME: what" (NAME made printable) and answers kExitFailed.
  int Fail(std::string_view name, std::string_view what);

 private:
  friend Invocation Parse(std::span<char* const>, const std::vector<CommandDef>&, std::ostream&, std::ostream&);

  const CommandDef& command_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<std::string_view> operands_;
  std::multimap<std::string, std::string_view> options_;
  IconRequest icon_;
};

// Turns the words after the program name into an invocation of one of the commands.
// Throws UsageError; answers the "help" or "version" pseudo-command for those options.
Invocation Parse(std::span<char* const> args, const std::vector<CommandDef>& commands, std::ostream& out,
                 std::ostream& err);

// TEXT for a one-line message: control characters escaped ("\n", "\t", "\x1b"), so a file name
// holding a newline cannot split the line.
std::string Printable(std::string_view text);
// Printable(TEXT) between single quotes.
std::string Quoted(std::string_view text);
// TEXT as a JSON string, quotes included: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text);

// The option parsers, shared with commands that read their own values.
std::optional<std::int32_t> ParseInteger(std::string_view text);
std::optional<double> ParseNumber(std::string_view text);

// The largest side a size option takes.
inline constexpr std::int32_t kMaxSide = 1 << 16;
// One SIDE of the size GIVEN to OPTION, 1 to kMaxSide: throws UsageError calling a number outside
// that out of range, and anything else not FORM (such as "a size WxH").
std::int32_t SideValue(std::string_view option, std::string_view given, std::string_view side, std::string_view form);

}  // namespace velumor::tool
