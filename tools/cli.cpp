/*
 * Turns the words of a command line into an Invocation and hands out its option values as checked
 * types. Parse first looks for help and version, then sorts the words into command, operands and
 * options, and last checks what needs the command to be known. The typed getters parse the stored
 * text only when a command asks, so a malformed value other than that of --icon surfaces while the
 * command runs. Bad usage leaves as a UsageError. Operands and option values are views into the
 * argument strings, which must outlive the Invocation.
 */
#include "tools/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

namespace velumor::tool {
namespace {

// Options every command takes.
const std::vector<OptionDef> kCommonOptions = {
    {"--no-gdiplus", false}, {"--no-zlib", false}, {"--icon", true}, {"--force", false}};

// Matches the whole name, with no abbreviations. The pointer leads into the given vector, so it
// holds only while that vector is unchanged; null means no such option.
const OptionDef* FindOption(const std::vector<OptionDef>& options, std::string_view name) {
  const auto found = std::find_if(options.begin(), options.end(), [&](const OptionDef& o) { return o.name == name; });
  return found == options.end() ? nullptr : &*found;
}

// "48x48x8" gives the fields 48, 48 and 8, while "48x48" leaves the bits at 32. An empty field, as
// in "48x", does not parse and refuses the whole text; zero is accepted.
std::optional<IconRequest> ParseIcon(std::string_view text) {
  std::vector<std::int32_t> fields;
  for (std::size_t start = 0;;) {
    const auto x = text.find('x', start);
    // Without a further 'x' the count passed is npos itself, which takes the rest of the text.
    const auto number = ParseInteger(text.substr(start, x == std::string_view::npos ? x : x - start));
    if (!number || *number < 0) return std::nullopt;
    fields.push_back(*number);
    if (x == std::string_view::npos) break;
    start = x + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  return IconRequest{fields[0], fields[1], fields.size() == 3 ? fields[2] : 32};
}

// What a command's operand text asks for; the names are views into that text.
struct OperandShape {
  std::vector<std::string_view> names;
  bool repeats = false;
};

// "FILE OUT" gives two names, and "FILE..." gives the one name FILE with repeats set. Names are
// parted by exactly one space, since a second space would add an empty name that counts as an
// operand. Empty text gives no names, so the command takes no operands.
OperandShape ShapeOf(std::string_view operands) {
  OperandShape shape;
  while (!operands.empty()) {
    const auto space = operands.find(' ');
    std::string_view name = operands.substr(0, space);
    if (name.ends_with("...")) {
      shape.repeats = true;
      name.remove_suffix(3);
    }
    shape.names.push_back(name);
    operands = space == std::string_view::npos ? std::string_view() : operands.substr(space + 1);
  }
  return shape;
}

void CheckOperandCount(const CommandDef& command, const std::vector<std::string_view>& operands) {
  const OperandShape shape = ShapeOf(command.operands);
  if (operands.size() < shape.names.size()) {
    // The operand count is also the index of the first name left unfilled: one operand for "FILE
    // OUT" reports OUT. A repeating name still needs at least one operand.
    throw UsageError(std::string(command.name) + ": missing " + std::string(shape.names[operands.size()]));
  }
  if (!shape.repeats && operands.size() > shape.names.size()) {
    throw UsageError(std::string(command.name) + ": unexpected argument " + Quoted(operands[shape.names.size()]));
  }
}

// The first command in table order that has the option decides whether it takes a value, so
// commands that share an option name must agree on that.
const OptionDef* FindAnyCommandOption(const std::vector<CommandDef>& commands, std::string_view name) {
  for (const CommandDef& command : commands) {
    if (const OptionDef* option = FindOption(command.options, name)) return option;
  }
  return nullptr;
}

// The edits (insertions, deletions, changes, swaps of neighbours) that turn one word into the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
  // column 0 are the cost of building or deleting a whole prefix. The full table is kept because a
  // swap looks two rows back.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The comparison adds 0 for equal characters and 1 for a change.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // A swap of neighbours costs one edit: "ifno" is 1 away from "info", where two single
      // changes would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// A typo's likely command: the one command within two edits of it, if there is one.
std::string Suggestion(const std::vector<CommandDef>& commands, std::string_view name) {
  const CommandDef* closest = nullptr;
  for (const CommandDef& c : commands) {
    // Entries starting with a dash, such as --help, are in the table for Parse and are not offered
    // as command words.
    if (c.name.starts_with("-") || EditDistance(c.name, name) > 2) continue;
    // A second candidate makes the guess ambiguous, so none is given.
    if (closest != nullptr) return "";
    closest = &c;
  }
  return closest ? " (did you mean " + Quoted(closest->name) + "?)" : "";
}

// The reference leads into the table, and the Invocation keeps it, so the table must outlive every
// Invocation and not be changed meanwhile.
const CommandDef& FindCommand(const std::vector<CommandDef>& commands, std::string_view name) {
  const auto found = std::find_if(commands.begin(), commands.end(), [&](const CommandDef& c) { return c.name == name; });
  if (found == commands.end()) throw UsageError("unknown command " + Quoted(name) + Suggestion(commands, name));
  return *found;
}

std::string OptionMessage(std::string_view option, std::string_view value, std::string_view expected) {
  return std::string(option) + ": " + Quoted(value) + " is not " + std::string(expected);
}

// Digits with an optional sign: an integer, though perhaps too large for 32 bits.
bool IsIntegerText(std::string_view text) {
  // Callers ask this after ParseInteger has failed, to tell a number that is too large from text
  // that is no number.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number in form that a double cannot hold (1e400), or infinity: out of range rather than malformed.
bool IsOutOfRangeNumberText(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars still sets end past the digits, so this check also holds for "1e400"
  // and refuses "1e400x".
  if (text.empty() || end != text.data() + text.size()) return false;
  // from_chars reads "inf" without an error, hence the separate test. "nan" is neither case and
  // counts as malformed.
  return error == std::errc::result_out_of_range || (error == std::errc() && std::isinf(value));
}

// A word such as -1 or -2.5 is a number given as an operand or a value, never an option.
bool IsNegativeNumber(std::string_view word) { return word.starts_with('-') && ParseNumber(word).has_value(); }

}  // namespace

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test below; as
    // unsigned they pass, which leaves UTF-8 text unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      // The high and low four bits each pick a digit: 0x1B becomes \x1b.
      out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string Quoted(std::string_view text) { return "'" + Printable(text) + "'"; }

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  std::int32_t value = 0;
  // from_chars accepts a minus but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12px" and " 12" give nothing. Overflow gives nothing
  // too, and callers use IsIntegerText to tell it apart.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", which isfinite turns away. IsNegativeNumber relies on
  // that, so Parse treats "-inf" as an option word and -2.5 as a number.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::int32_t Invocation::IntegerOperand(std::size_t index, std::string_view name) const {
  // Asking past the given operands throws std::out_of_range, not UsageError. CheckOperandCount has
  // made sure that each operand the command declares is there, so only indexes beyond those need a
  // size check first.
  const auto value = ParseInteger(operand(index));
  if (!value) {
    throw UsageError(std::string(command_.name) + ": " + std::string(name) + " " + Quoted(operand(index)) +
                     (IsIntegerText(operand(index)) ? " is out of range" : " is not an integer"));
  }
  return *value;
}

// A flag is stored with an empty value, so nullopt means the option was not given, while an empty
// view means a flag or "--name=".
std::optional<std::string_view> Invocation::Value(std::string_view option) const {
  const auto found = options_.find(std::string(option));
  if (found == options_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string_view> Invocation::Values(std::string_view option) const {
  std::vector<std::string_view> values;
  // A multimap keeps equal keys in the order they were added, so the values come out in
  // command-line order. An option that was not given yields an empty list.
  const auto [first, last] = options_.equal_range(std::string(option));
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

std::int32_t Invocation::Integer(std::string_view option, std::int32_t fallback, std::int32_t min,
                                 std::int32_t max) const {
  const auto text = Value(option);
  // The fallback is returned without a range check, so it may lie outside min and max to mark an
  // absent option.
  if (!text) return fallback;
  const auto value = ParseInteger(*text);
  const std::string range = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  // With a range of 0 to 100, "150" parses but lies outside, and "99999999999" does not parse yet
  // is an integer in form; both are out of range. "ten" is neither and falls through to the
  // malformed message.
  if (value ? (*value < min || *value > max) : IsIntegerText(*text)) {
    throw UsageError(std::string(option) + ": " + Quoted(*text) + " is out of range (" + range + ")");
  }
  if (!value) throw UsageError(OptionMessage(option, *text, range));
  return *value;
}

double Invocation::Number(std::string_view option, double fallback, double min, double max) const {
  const auto text = Value(option);
  if (!text) return fallback;
  const auto value = ParseNumber(*text);
  // The message cuts the bounds to whole numbers, so it matches the check only when min and max
  // are whole.
  const std::string range = "a number from " + std::to_string(static_cast<long long>(min)) + " to " +
                            std::to_string(static_cast<long long>(max));
  if (value ? (*value < min || *value > max) : IsOutOfRangeNumberText(*text)) {
    throw UsageError(std::string(option) + ": " + Quoted(*text) + " is out of range (" + range + ")");
  }
  if (!value) throw UsageError(OptionMessage(option, *text, range));
  return *value;
}

std::optional<Size> Invocation::SizeValue(std::string_view option) const {
  const auto text = Value(option);
  if (!text) return std::nullopt;
  const auto x = text->find('x');
  if (x == std::string_view::npos) throw UsageError(OptionMessage(option, *text, "a size WxH"));
  // The split is at the first 'x', so "800x600x2" leaves "600x2" as the height, which is refused
  // as malformed. Braces evaluate left to right, so a bad width is reported before a bad height.
  return Size{SideValue(option, *text, text->substr(0, x), "a size WxH"),
              SideValue(option, *text, text->substr(x + 1), "a size WxH")};
}

std::int32_t SideValue(std::string_view option, std::string_view given, std::string_view side, std::string_view form) {
  const auto value = ParseInteger(side);
  // A side of 0 is out of range, as is one too large for 32 bits. The message quotes the whole
  // size given, not just the side.
  if (value ? (*value < 1 || *value > kMaxSide) : IsIntegerText(side)) {
    throw UsageError(std::string(option) + ": " + Quoted(given) + " is out of range (1 to " + std::to_string(kMaxSide) +
                     " a side)");
  }
  if (!value) throw UsageError(OptionMessage(option, given, form));
  return *value;
}

namespace {

// The sixteen basic CSS colours and the common extended ones, as 0xRRGGBB.
constexpr std::pair<std::string_view, std::uint32_t> kNamedColours[] = {
    {"black", 0x000000}, {"silver", 0xC0C0C0}, {"gray", 0x808080}, {"grey", 0x808080}, {"white", 0xFFFFFF},
    {"maroon", 0x800000}, {"red", 0xFF0000}, {"purple", 0x800080}, {"fuchsia", 0xFF00FF}, {"magenta", 0xFF00FF},
    {"green", 0x008000}, {"lime", 0x00FF00}, {"olive", 0x808000}, {"yellow", 0xFFFF00}, {"navy", 0x000080},
    {"blue", 0x0000FF}, {"teal", 0x008080}, {"aqua", 0x00FFFF}, {"cyan", 0x00FFFF}, {"orange", 0xFFA500},
    {"pink", 0xFFC0CB}, {"hotpink", 0xFF69B4}, {"deeppink", 0xFF1493}, {"brown", 0xA52A2A}, {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520}, {"indigo", 0x4B0082}, {"violet", 0xEE82EE}, {"orchid", 0xDA70D6}, {"plum", 0xDDA0DD},
    {"lavender", 0xE6E6FA}, {"coral", 0xFF7F50}, {"salmon", 0xFA8072}, {"tomato", 0xFF6347},
    {"orangered", 0xFF4500}, {"darkorange", 0xFF8C00}, {"crimson", 0xDC143C}, {"darkred", 0x8B0000},
    {"chocolate", 0xD2691E}, {"sienna", 0xA0522D}, {"tan", 0xD2B48C}, {"wheat", 0xF5DEB3}, {"beige", 0xF5F5DC},
    {"ivory", 0xFFFFF0}, {"linen", 0xFAF0E6}, {"snow", 0xFFFAFA}, {"khaki", 0xF0E68C}, {"turquoise", 0x40E0D0},
    {"skyblue", 0x87CEEB}, {"lightblue", 0xADD8E6}, {"steelblue", 0x4682B4}, {"royalblue", 0x4169E1},
    {"darkblue", 0x00008B}, {"lightgreen", 0x90EE90}, {"limegreen", 0x32CD32}, {"forestgreen", 0x228B22},
    {"seagreen", 0x2E8B57}, {"darkgreen", 0x006400}, {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3},
    {"darkgray", 0xA9A9A9}, {"darkgrey", 0xA9A9A9}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"slategray", 0x708090}, {"slategrey", 0x708090},
};

std::optional<std::uint32_t> ParseColour(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, rgb] : kNamedColours) {
    if (name == lower) return rgb;
  }
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::uint32_t rgb = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rgb, 16);
  // Exactly six digits must remain after the optional '#', so "#fff" is refused. from_chars takes
  // no sign or 0x prefix here, which keeps such text out as well.
  if (text.size() != 6 || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return rgb;
}

}  // namespace

std::optional<std::uint32_t> Invocation::Colour(std::string_view option) const {
  const auto text = Value(option);
  if (!text) return std::nullopt;
  const auto rgb = ParseColour(*text);
  if (!rgb) throw UsageError(OptionMessage(option, *text, "a colour (#RRGGBB, RRGGBB or a CSS name)"));
  // Swaps red and blue and leaves green in place: darkorange, 0xFF8C00, becomes 0x008CFF.
  return (*rgb >> 16) | (*rgb & 0x00FF00u) | ((*rgb & 0xFFu) << 16);
}

// Only the name is escaped; what is written as given. The exit code is returned so that a command
// can report and leave in one statement.
int Invocation::Fail(std::string_view name, std::string_view what) {
  err_ << "velumor: " << Printable(name) << ": " << what << '\n';
  return kExitFailed;
}

Invocation Parse(std::span<char* const> args, const std::vector<CommandDef>& commands, std::ostream& out,
                 std::ostream& err) {
  // --help and --version win wherever they stand, as long as options have not ended.
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    // The Invocation returned here has no operands or options, and the rest of the line is not
    // checked, so help is shown despite other mistakes. The scan does not know option values, so
    // --help right after --icon counts too.
    if (arg == "--help" || arg == "-h") return Invocation(FindCommand(commands, "--help"), out, err);
  }
  // A separate pass, so that --help wins over --version even when it comes later.
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--version") return Invocation(FindCommand(commands, "--version"), out, err);
  }

  const CommandDef* command = nullptr;
  std::vector<std::string_view> operands;
  std::multimap<std::string, std::string_view> options;
  std::vector<std::string_view> early;  // command options given before the command word
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Operands are whatever follows "--", a lone "-", an empty word, a negative number and words
    // without a dash. The first such word is the command.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || IsNegativeNumber(arg)) {
      if (command == nullptr) {
        // Without this, "-- --help" would find the --help entry in the table and run it as a
        // command.
        if (arg.starts_with("-")) throw UsageError("unknown command " + Quoted(arg));
        command = &FindCommand(commands, arg);
      } else {
        operands.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string_view> value;
    // Only the first '=' splits, so --png-text=KEY=VALUE keeps "KEY=VALUE" as its value. Options
    // with a single dash are not split.
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    // Common options are looked up first, so they never enter the early list and a command cannot
    // give one of them another meaning.
    const OptionDef* option = FindOption(kCommonOptions, arg);
    if (option == nullptr && command != nullptr) option = FindOption(command->options, arg);
    if (option == nullptr && command == nullptr) {
      // Before the command word any command's option is taken; the command checks it once known.
      option = FindAnyCommandOption(commands, arg);
      if (option != nullptr) early.push_back(arg);
    }
    if (option == nullptr) {
      // A file whose name starts with '-' is taken for an option; say how to name it.
      std::error_code error;
      // A word that was cut at '=' is no longer the name typed, so the hint is left out. The
      // error_code overload keeps a failed lookup from throwing.
      const bool isFile = !value && std::filesystem::exists(std::filesystem::path(std::string(arg)), error);
      throw UsageError((command ? std::string(command->name) + ": " : std::string()) + "unknown option " + Quoted(arg) +
                       (isFile ? " (a file of that name goes after --)" : ""));
    }
    if (option->takesValue && !value) {
      if (i + 1 == args.size()) throw UsageError(Printable(arg) + " needs a value");
      // The next word is taken whatever it looks like, even with a leading dash, and the loop then
      // steps past it.
      value = args[++i];
    }
    if (!option->takesValue && value) throw UsageError(Printable(arg) + " takes no value");
    // Each repetition adds an entry, which is what Values collects.
    options.emplace(std::string(arg), value.value_or(std::string_view()));
  }
  if (command == nullptr) throw UsageError("no command given");
  // Early options were matched against the whole table, so they are checked again now that the
  // command is known.
  for (const std::string_view option : early) {
    if (!FindOption(command->options, option)) {
      throw UsageError(std::string(command->name) + ": unknown option " + Quoted(option));
    }
  }
  CheckOperandCount(*command, operands);

  Invocation invocation(*command, out, err);
  invocation.operands_ = std::move(operands);
  invocation.options_ = std::move(options);
  // Read here rather than on demand because every command takes it. Without the option the request
  // stays 0x0 at 32 bits.
  if (const auto icon = invocation.Value("--icon")) {
    const auto request = ParseIcon(*icon);
    if (!request) throw UsageError(OptionMessage("--icon", *icon, "WxH or WxHxBITS"));
    invocation.icon_ = *request;
  }
  return invocation;
}

}  // namespace velumor::tool
