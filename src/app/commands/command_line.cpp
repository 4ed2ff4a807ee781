#include "app/commands/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "app/commands/command.h"
#include "collect/event.h"
#include "core/http_client.h"
#include "core/job_guard.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "ui/day_page_model.h"

namespace vetrolog::app::commands {
namespace {

struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view summary;
  std::string_view help;
  // Options with a value; any other "--name" is a flag when listed here.
  std::vector<std::string_view> valueOptions;
  std::vector<std::string_view> flags;
  std::function<int(CommandContext&, const Arguments&)> run;
};

// The secret store of the commands that need no token.
class NoSecrets : public store::SecretStore {
 public:
  std::optional<std::string> read(const std::string&) override { return std::nullopt; }
  void write(const std::string& key, const std::string&) override {
    throw std::runtime_error("Could not store " + key + ": this command keeps no secrets.");
  }
  void remove(const std::string&) override {}
};

constexpr std::string_view kDayForms = "DAY is YYYY-MM-DD, today or yesterday.";

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
      {"day",
       "day [DAY] [--json]",
       "print a day's timeline",
       "Prints the rows of the day's timeline (today when no day is given) as\n"
       "aligned text, or with --json as one JSON document for scripts.",
       {},
       {"--json"},
       dayCommand},
      {"search",
       "search TEXT...",
       "find events across all days",
       "Prints the events whose title, detail, project, ticket key or ticket\n"
       "summary hold every word of TEXT, newest first.",
       {},
       {},
       searchCommand},
      {"standup",
       "standup [DAY]",
       "print the stand-up summary",
       "Prints the stand-up summary of the day exactly as the Copy button of the\n"
       "window gives it; without a day, of the stand-up day (the latest day\n"
       "before today with any activity).",
       {},
       {},
       standupCommand},
      {"collect",
       "collect [DAY | FROM TO] [--source NAME]...",
       "collect activity",
       "Collects the activity of one day (today when no day is given) or of the\n"
       "days FROM to TO, from every configured source or from the sources named\n"
       "with --source (github, gitlab, jira, teams). Prints the same lines as the\n"
       "collect dialog; exits with 1 when a source failed.",
       {"--source"},
       {},
       collectCommand},
      {"backfill",
       "backfill FROM [TO] [--source NAME]... [--delay SECONDS]",
       "collect past days one by one",
       "Collects the days from FROM to TO (today when not given) one at a time,\n"
       "newest first, from every configured source or from those named with\n"
       "--source. With GitHub among them, each day takes at least SECONDS\n"
       "(2.1 unless given). Ctrl+C stops before the next day and tells from\n"
       "which day to resume.",
       {"--source", "--delay"},
       {},
       backfillCommand},
  };
  return table;
}

const Command* findCommand(std::string_view name) {
  for (const Command& command : commandTable()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool isHelp(std::string_view word) {
  return word == "--help" || word == "-h" || word == "help";
}

std::string overallHelp() {
  std::string text =
      "Usage: vetrolog [COMMAND [ARGUMENTS]]\n\n"
      "Without a command, Vetrolog opens its window.\n\nCommands:\n";
  std::size_t width = 0;
  for (const Command& command : commandTable()) width = std::max(width, command.usage.size());
  for (const Command& command : commandTable()) {
    text += fmt::format("  {:<{}}  {}\n", command.usage, width, command.summary);
  }
  text +=
      fmt::format("\n{}\nRun \"vetrolog COMMAND --help\" for what a command does.\n", kDayForms);
  return text;
}

std::string commandHelp(const Command& command) {
  const bool takesDays = command.usage.find("DAY") != std::string_view::npos ||
                         command.usage.find("FROM") != std::string_view::npos;
  if (!takesDays) return fmt::format("Usage: vetrolog {}\n\n{}\n", command.usage, command.help);
  return fmt::format("Usage: vetrolog {}\n\n{}\n\n{}\n", command.usage, command.help, kDayForms);
}

bool isVersion(std::string_view word) {
  return word == "--version";
}

// What the window itself takes: the WebDriver switch and the toolkit's own
// options, some of which are followed by a value.
bool isWindowOption(std::string_view word) {
  if (word == "--automation" || word == "--g-fatal-warnings") return true;
  if (word.starts_with("--gtk-") || word.starts_with("--gdk-")) return true;
  for (const std::string_view option : {"--display", "--class", "--name"}) {
    if (word == option || (word.starts_with(option) && word.substr(option.size()).starts_with("=")))
      return true;
  }
  return false;
}

std::optional<std::string> unknownWindowOption(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word.starts_with("-") && !isWindowOption(word)) return word;
  }
  return std::nullopt;
}

// No unlock prompt: a terminal may have no desktop to show one in (a remote
// shell), and the prompt would wait for ever.
store::Settings secretSettings(store::Database& db, store::SecretStore& secrets) {
  store::LoadedSettings loaded = store::readSettings(db, secrets);
  if (loaded.secretsUnreachable) {
    throw std::runtime_error(fmt::format(
        "the tokens are kept in the desktop's secret store, which cannot be reached: {}",
        *loaded.secretsUnreachable));
  }
  if (!loaded.lockedSecrets.empty()) {
    throw std::runtime_error("the desktop's keyring is locked: unlock it, then try again.");
  }
  return std::move(loaded.settings);
}

Arguments readArguments(const Command& command, const std::vector<std::string>& words) {
  Arguments arguments;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || !word.starts_with("--")) {
      arguments.words.push_back(word);
      continue;
    }
    const auto named = [&word](std::string_view option) { return option == word; };
    if (std::any_of(command.flags.begin(), command.flags.end(), named)) {
      arguments.options.emplace(word, "");
    } else if (std::any_of(command.valueOptions.begin(), command.valueOptions.end(), named)) {
      if (i + 1 >= words.size()) {
        throw UsageError(fmt::format("{} needs a value.", word));
      }
      arguments.options.emplace(word, words[++i]);
    } else {
      throw UsageError(fmt::format("unknown option \"{}\" for {}.", word, command.name));
    }
  }
  return arguments;
}

int runCommand(const Command& command, const Arguments& arguments, const CommandPlatform& platform,
               std::ostream& out, std::ostream& err) {
  core::setTransport(core::withEmptyOrigin(platform.transport));
  store::Database db = store::openAppDatabase(platform.configDir);
  store::runMigrations(db);
  NoSecrets none;
  const store::Settings settings = store::loadSettings(db, none);
  core::JobGuard jobs(platform.configDir / core::kJobLockFile);
  CommandContext context{db,
                         settings,
                         jobs,
                         out,
                         err,
                         platform.stop,
                         [&db, secrets = platform.secrets] { return secretSettings(db, *secrets); },
                         platform.secrets};
  return command.run(context, arguments);
}

}  // namespace

std::vector<std::string> Arguments::all(const std::string& option) const {
  std::vector<std::string> values;
  const auto [first, last] = options.equal_range(option);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

bool isCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return false;
  const std::string& first = arguments[1];
  // An option the window does not know is answered here, not by a window.
  return isHelp(first) || isVersion(first) || !first.starts_with("-") ||
         unknownWindowOption(arguments).has_value();
}

int runCommandLine(const std::vector<std::string>& arguments, const CommandPlatform& platform,
                   std::ostream& out, std::ostream& err) {
  // What went wrong inside goes to the log file; the user reads one line here.
  core::logToStandardError(false);
  const std::string name = arguments.size() > 1 ? arguments[1] : std::string();
  if (isHelp(name)) {
    out << overallHelp();
    return 0;
  }
  if (isVersion(name)) {
    out << fmt::format("Vetrolog {}\n", platform.version);
    return 0;
  }
  if (const std::optional<std::string> option =
          name.starts_with("-") ? unknownWindowOption(arguments) : std::nullopt) {
    err << fmt::format("vetrolog: unknown option \"{}\" (see vetrolog --help).\n", *option);
    return 2;
  }
  const Command* command = findCommand(name);
  if (!command) {
    err << fmt::format("vetrolog: unknown command \"{}\" (see vetrolog --help).\n", name);
    return 2;
  }
  const std::vector<std::string> words(arguments.begin() + 2, arguments.end());
  if (std::any_of(words.begin(), words.end(),
                  [](const std::string& word) { return word == "--help" || word == "-h"; })) {
    out << commandHelp(*command);
    return 0;
  }
  try {
    return runCommand(*command, readArguments(*command, words), platform, out, err);
  } catch (const UsageError& error) {
    err << fmt::format("vetrolog {}: {}\n", command->name, error.what());
    return 2;
  } catch (const core::DateArgumentError& error) {
    err << fmt::format("vetrolog {}: {}\n", command->name, error.what());
    return 2;
  } catch (...) {
    err << fmt::format("vetrolog {}: {}\n", command->name,
                       core::errorMessage(std::current_exception()));
    return 1;
  }
}

}  // namespace vetrolog::app::commands

namespace vetrolog::app::commands {

namespace {

constexpr std::array<std::string_view, 4> kSourceNames{
    collect::sources::kGithub, collect::sources::kGitlab, collect::sources::kJira,
    collect::sources::kTeams};

}  // namespace

std::vector<std::string> sourcesOf(const Arguments& arguments) {
  std::vector<std::string> names = arguments.all("--source");
  for (const std::string& name : names) {
    if (std::find(kSourceNames.begin(), kSourceNames.end(), name) == kSourceNames.end()) {
      throw UsageError(
          fmt::format("unknown source \"{}\": use github, gitlab, jira or teams.", name));
    }
  }
  return names;
}

bool anySourceSetUp(CommandContext& context, const store::Settings& settings,
                    const std::vector<std::string>& sources) {
  const bool any = std::ranges::any_of(kSourceNames, [&](std::string_view source) {
    const bool asked = sources.empty() || std::ranges::find(sources, source) != sources.end();
    return asked && store::isSourceConfigured(source, settings);
  });
  if (!any) {
    context.out << "Set up a source first: run vetrolog without a command to open the window, "
                   "then add your accounts on its Settings page."
                << std::endl;
  }
  return any;
}

core::CollectLog printingLog(std::ostream& out) {
  return core::CollectLog(
      [&out](const core::CollectLog::Entry& entry) { out << entry.text << std::endl; });
}

core::Instant dayArgument(const CommandContext& context, const std::string& word) {
  const ui::DayClock clock = ui::dayClockOf(context.settings);
  return core::parseDayArgument(word, clock.zone, clock.dayStart);
}

core::Instant dayOf(const CommandContext& context, const Arguments& arguments) {
  if (arguments.words.size() > 1) throw UsageError("give one day at most.");
  return dayArgument(context, arguments.words.empty() ? "today" : arguments.words[0]);
}

}  // namespace vetrolog::app::commands
