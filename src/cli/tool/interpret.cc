#include "cli/tool/interpret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/tool/console.h"
#include "cli/tool/console_interactive.h"
#include "cli/tool/flag_set.h"
#include "cli/tool/host_hooks.h"
#include "cli/tool/program_line.h"
#include "cli/tool/usage.h"
#include "common/fileutil/multi_file_buffer.h"
#include "common/termutil/console_line_terminal.h"
#include "interpreter/provider.h"
#include "scope/varsscope.h"
#include "util/import_locator.h"
#include "util/logging/buffer_logger.h"
#include "util/logging/log_level_logger.h"
#include "util/logging/std_out_logger.h"

namespace ovra::cli::tool {
namespace {

namespace fileutil = common::fileutil;
namespace termutil = common::termutil;
namespace logging = util::logging;

std::string currentDir() {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// The directory of the program file `file`, lexically, as the code root of
// its imports. A program started through a symbolic link (a script linked
// into a folder on the search path) has its modules next to the real file.
std::string scriptDir(const std::string& file) {
  std::string path = file;
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(file.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  path = util::CleanPath(path);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Stops the terminal however the console ends.
class StopOnExit {
 public:
  explicit StopOnExit(termutil::ConsoleLineTerminal& term) : term_(term) {}
  ~StopOnExit() { term_.StopTerm(); }

 private:
  termutil::ConsoleLineTerminal& term_;
};

}  // namespace

bool NamesScriptFile(const std::string& word) {
  struct stat st;
  return ::stat(word.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Error Interpret(bool interactive, size_t first_word) {
  FlagSet& flags = CommandLine();
  flags.DefineString("dir", currentDir(), "Root directory for OVRA interpreter");
  flags.DefineString("logfile", "", "Log to a file");
  flags.DefineString("loglevel", "Info", "Logging level (Debug, Info, Error)");
  flags.DefineBool("help", false, "Show this help message");
  flags.SetUsage([&flags, interactive] { PrintToolUsage(flags, interactive, fileutil::Stdout()); });

  const std::vector<std::string>& args = ProcessArgs();
  std::vector<std::string> rest;  // the words after the tool's options
  if (args.size() > first_word) {
    // A bad option has been reported (message and usage). The console goes
    // on with what was read; a program is not run with options it did not
    // get.
    Error bad = flags.Parse(std::vector<std::string>(
        args.begin() + static_cast<std::ptrdiff_t>(first_word), args.end()));
    if (bad && !interactive) return bad;
    rest = flags.Args();
  }
  if (flags.GetBool("help")) {
    PrintToolUsage(flags, interactive, fileutil::Stdout());
    return nullptr;
  }

  std::shared_ptr<termutil::ConsoleLineTerminal> term =
      termutil::NewConsoleLineTerminal(fileutil::Stdout());

  ToolContext ctx;
  ctx.dir = flags.GetString("dir");
  // A program finds its modules next to itself, wherever it is started
  // from; one read from standard input has no place but the working
  // directory.
  if (!interactive && !rest.empty() && rest[0] != kStdinWord && !flags.IsSet("dir")) {
    ctx.dir = scriptDir(rest[0]);
  }
  Error err;
  const std::string& logfile = flags.GetString("logfile");
  std::shared_ptr<fileutil::MultiFileBuffer> logFile;  // closed by os.exit
  if (!logfile.empty()) {
    fileutil::NewMultiFileBufferResult file =
        fileutil::NewMultiFileBuffer(logfile, fileutil::ConsecutiveNumberIterator(kLogFileMaxCount),
                                     fileutil::SizeBasedRolloverCondition(kLogFileMaxSize));
    if (file.error) {
      err = file.error;
    } else {
      logFile = file.buffer;
      ctx.logger = logging::NewBufferLogger(file.buffer);
    }
  } else {
    ctx.logger = logging::NewStdOutLogger();
  }
  const std::string& loglevel = flags.GetString("loglevel");
  if (!err && !loglevel.empty()) {
    logging::NewLogLevelLoggerResult level = logging::NewLogLevelLogger(ctx.logger, loglevel);
    if (level.error) {
      err = level.error;
    } else {
      ctx.logger = level.logger;
    }
  }
  ctx.locator = std::make_shared<util::FileImportLocator>(ctx.dir);
  if (err) return err;

  ctx.provider = interpreter::NewOVRARuntimeProvider(kProviderName, ctx.locator, ctx.logger);
  ctx.global = scope::NewScope(kGlobalScopeName);

  if (!interactive) {
    // "run" executes the first word after the options; without one there is
    // nothing to run, which is a failure, not a success.
    if (rest.empty()) return NewError("No file to run");
    ExitHookScope exitHook(nullptr, logFile);
    return RunProgramWords(ctx, rest);
  }

  // StartTerm never fails: without raw key input the terminal reads plain
  // lines.
  if (Error start = term->StartTerm()) return start;
  StopOnExit stop(*term);
  // The history and completion depend on the mode just chosen.
  term = PrepareConsoleTerminal(ctx, term, fileutil::Stdout());
  ExitHookScope exitHook(term, logFile);
  ConsoleLineReaderScope lineReader(*term);
  return RunConsole(ctx, *term, fileutil::Stdout());
}

}  // namespace ovra::cli::tool
