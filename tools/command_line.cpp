/*
 * Turns argv into a ParsedCommandLine that holds either a Request to run or the text and status to
 * end with. The kCommands table drives it: AddCommands registers a CLI11 subcommand for each row,
 * and UsageHint and FillRequest look the chosen one up again. Options are bound by reference,
 * simple flags to the Request and texts to RawOptions, so both objects must exist before the
 * parser is set up and stay in place while it runs. FillRequest then converts the raw texts,
 * relying on the checks made during the parse.
 */
#include "command_line.h"

#include <cutils/properties.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace vctool {
namespace {

// What a command takes besides the global options.
enum class Operands { kNone, kPath, kVersionedFile };  // -, PATH [--media], VERDIR RELPATH [--vendor]

// operands and media decide what AddCommands registers; synopsis is mere text for the usage line
// and must be kept in step by hand. --vendor has no field of its own: it comes with
// kVersionedFile.
struct CommandInfo {
  const char* name;
  const char* synopsis;  // what follows the command's name in a usage line
  const char* summary;
  Operands operands;
  bool media;  // takes --media
};

constexpr CommandInfo kCommands[] = {
    {"dirs", "[--media]", "The directory list, lowest priority first, with slot numbers.", Operands::kNone, true},
    {"find", "PATH [--media]", "The copy of PATH that takes effect. Exit status 1 when no directory holds it.",
     Operands::kPath, true},
    {"find-all", "PATH [--media]",
     "Every copy of PATH, lowest priority first: the last one takes effect. Exit status 1 when there is none.",
     Operands::kPath, true},
    {"explain", "PATH [--media]",
     "Every directory from the highest priority down, its candidate for PATH, and whether that copy takes effect, "
     "is overridden or is absent. Exit status 1 when no directory holds PATH.",
     Operands::kPath, true},
    {"cota-dirs", "", "The COTA directories of the current policy after a COTA live update, lowest priority first.",
     Operands::kNone, false},
    {"download", "VERDIR RELPATH [--vendor]",
     "The newest copy of a downloadable file: RELPATH below the COTA parameter directory and each policy "
     "directory, compared by the version in VERDIR/version.txt below the same directory. Prints the chosen "
     "copy, its version and whether it exists; exit status 1 when no copy exists.",
     Operands::kVersionedFile, false},
    {"region", "", "The region code: cn, il, eu, fr, or the country setting.", Operands::kNone, false},
    {"paths", "", "The COTA parameter install paths of the system and vendor variants, and the data source type.",
     Operands::kNone, false},
};

constexpr const char* kFooter =
    "Every global option may also follow the command.\n"
    "Exit status: 0 done (found), 1 not found, 2 usage error or --root problem, 3 the library gave no answer.\n"
    "Run 'veltocust COMMAND --help' for the options of a command.";

// Null for an unknown name. The name of a parsed subcommand is found for certain, as the
// subcommands are made from these same rows.
const CommandInfo* FindCommandInfo(const std::string& name) {
  for (const CommandInfo& info : kCommands) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// "system", "vendor" or a whole decimal int; nothing else.
std::optional<int> ParseDataSource(const std::string& text) {
  if (text == "system") return 0;
  if (text == "vendor") return 1;
  // strtol would skip leading blanks, and would leave end on the final NUL of an empty text, which
  // then would pass as 0; both are refused first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(text.c_str(), &end, /*base=*/10);
  // The end test refuses "12x", and also "abc", where end stays at the start. 2147483648 fits a
  // 64-bit long without ERANGE and is caught by the INT_MAX test; where long has 32 bits, ERANGE
  // catches it.
  if (*end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return std::nullopt;
  return static_cast<int>(number);
}

// Follows CLI11's convention for checks: an empty string accepts the value, any other text is the
// error message.
std::string CheckDataSource(const std::string& text) {
  return ParseDataSource(text) ? std::string() : "'" + text + "' is neither system, vendor nor a number";
}

std::string CheckProp(const std::string& text) {
#ifndef VELTOCUST_HOST_PROPERTIES
  // On a device property_set is the platform's own: the tool must not
  // change the device's real properties as a side effect of a question.
  (void)text;
  return "--prop sets the host's stand-in properties, which a device build does not have (use setprop there)";
#else
  size_t equals = text.find('=');
  // An empty key is refused but an empty value is not, since "KEY=" unsets the property.
  if (equals == std::string::npos || equals == 0) return "'" + text + "' is not KEY=VALUE";
  size_t valueBytes = text.size() - equals - 1;
  // The limit counts the terminating NUL, so a value of exactly PROPERTY_VALUE_MAX bytes is
  // already too long. For "a.b=xyz" the count is 7 - 3 - 1 = 3; bytes count, not characters.
  if (valueBytes >= PROPERTY_VALUE_MAX) {
    return "the value of " + text.substr(0, equals) + " has " + std::to_string(valueBytes) + " bytes, at most " +
           std::to_string(PROPERTY_VALUE_MAX - 1) + " fit";
  }
  return std::string();
#endif
}

// Texts as CLI11 stores them, before conversion. The commands share these fields, which works
// because exactly one command is accepted per run.
struct RawOptions {
  std::string dataSource;
  std::vector<std::string> props;
  std::string root;
  std::string path;
  std::string verDir;
  std::string relPath;
};

void AddGlobalOptions(CLI::App& app, Request& request, RawOptions& raw) {
  app.set_version_flag("--version", "veltocust " VELTOCUST_VERSION, "Print the version and exit");
  // A repeated single-value option is an error in CLI11 by default; TakeLast lets a later one
  // override an earlier one, here and for --root.
  app.add_option("--data-source", raw.dataSource,
                 "The process-wide data source type to set first: system (0), vendor (1) or any number, "
                 "which the library treats as system")
      ->type_name("system|vendor|N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CheckDataSource);
  // One value for each --prop: a vector option may otherwise go on to take the plain words after
  // it, such as the command's operand.
  app.add_option("--prop", raw.props, "Set a system property before the query; repeatable; an empty VALUE unsets it")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false)
      ->check(CheckProp);
  app.add_flag("-v,--verbose", request.verbose, "Show the library's own log lines on stderr");
  app.add_flag("--json", request.json, "Answer in JSON");
  app.add_option("--root", raw.root,
                 "Ask about the unpacked device image in DIR: run inside a bubblewrap sandbox in which DIR's "
                 "top-level folders appear read-only at /")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void AddCommands(CLI::App& app, Request& request, RawOptions& raw) {
  for (const CommandInfo& info : kCommands) {
    CLI::App* command = app.add_subcommand(info.name, info.summary);
    if (info.media) {
      command->add_flag("--media", request.media, "Use the media directories: each trailing \"/etc\" cut off");
    }
    if (info.operands == Operands::kPath) {
      command->add_option("PATH", raw.path, "Path relative to the configuration directories, e.g. xml/example.xml")
          ->required();
    }
    if (info.operands == Operands::kVersionedFile) {
      // Names without dashes are positional and are filled in the order they are added, so VERDIR
      // must come before RELPATH.
      command->add_option("VERDIR", raw.verDir, "Folder, below each candidate directory, holding version.txt")
          ->required();
      command->add_option("RELPATH", raw.relPath, "Path of the file below each candidate directory")->required();
      command->add_flag("--vendor", request.vendor,
                        "The vendor variant: start from the vendor COTA parameter directory and skip data "
                        "directories outside /data/vendor");
    }
  }
}

// Null until the parser has met a command, which can be the case after a parse error.
const CLI::App* SelectedCommand(const CLI::App& app) {
  std::vector<CLI::App*> selected = app.get_subcommands();
  return selected.empty() ? nullptr : selected.front();
}

// CLI11's texts are fine for most errors; these few read better in the
// words of this tool. Arguments left over count first: "veltocust frob"
// is an unknown command, not a missing one.
std::string DescribeParseError(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* command = SelectedCommand(app);
  std::vector<std::string> extras = app.remaining(/*recurse=*/true);
  if (!extras.empty()) {
    const std::string& first = extras.front();
    // A lone "-" is reported as a command or argument, not as an option.
    if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
    if (command == nullptr) return "unknown command '" + first + "'";
    return "unexpected argument '" + first + "'";
  }
  // RequiredError also stands for a missing operand: "veltocust find" has a command, so it falls
  // through to CLI11's own text about PATH.
  if (command == nullptr && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return "no command given";
  return error.what();
}

// Gives the general usage line when no command was recognized, else that command's, such as
// "usage: veltocust [OPTIONS] find PATH [--media] (more: veltocust find --help)".
std::string UsageHint(const CLI::App& app) {
  const CLI::App* command = SelectedCommand(app);
  const CommandInfo* info = command != nullptr ? FindCommandInfo(command->get_name()) : nullptr;
  if (info == nullptr) return "usage: veltocust [OPTIONS] COMMAND [ARGS] (more: veltocust --help)";
  std::string synopsis = info->synopsis;
  return std::string("usage: veltocust [OPTIONS] ") + info->name + (synopsis.empty() ? "" : " " + synopsis) +
         " (more: veltocust " + info->name + " --help)";
}

// Call it only after a successful parse: it uses the selected command without a null test.
void FillRequest(const CLI::App& app, const RawOptions& raw, Request& request) {
  request.command = SelectedCommand(app)->get_name();  // require_subcommand(1): there is one
  if (app.count("--data-source") > 0) request.dataSource = ParseDataSource(raw.dataSource);
  if (app.count("--root") > 0) request.root = raw.root;
  for (const std::string& text : raw.props) {
    // CheckProp has made sure that there is a '='; without one, npos + 1 would wrap to 0 and the
    // whole text would become both key and value. The first '=' splits, so "a=b=c" gives "a" and
    // "b=c".
    size_t equals = text.find('=');
    request.props.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  switch (FindCommandInfo(request.command)->operands) {
    case Operands::kNone: break;
    case Operands::kPath: request.operands = {raw.path}; break;
    case Operands::kVersionedFile: request.operands = {raw.verDir, raw.relPath}; break;
  }
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  Request request;
  RawOptions raw;
  CLI::App app("Shows where this device's configuration files live and which copy takes effect, through "
               "libveltocust.",
               "veltocust");
  app.require_subcommand(1);
  // Set before the commands are added, which inherit it: global options may follow the command.
  app.fallthrough();
  // Subcommands inherit the footer as well, so it has to be set before AddCommands for a command's
  // own help to end with it.
  app.footer(kFooter);
  AddGlobalOptions(app, request, raw);
  AddCommands(app, request, raw);

  ParsedCommandLine parsed;
  try {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must stand before the general one, or they would end as usage errors. They leave
    // status at 0 and request unset.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Once a command has been parsed, this gives that command's help instead of the tool's.
    parsed.out = app.help();
    return parsed;
  } catch (const CLI::CallForAllHelp&) {
    parsed.out = app.help("", CLI::AppFormatMode::All);
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.out = std::string(version.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& error) {
    parsed.status = kExitUsage;
    parsed.err = "veltocust: " + DescribeParseError(app, error) + "\n" + UsageHint(app) + "\n";
    return parsed;
  }
  FillRequest(app, raw, request);
  parsed.request = std::move(request);
  return parsed;
}

}  // namespace vctool
