/*
 * Builds one executable from the running binary and a program's code, and runs that program when
 * such a file starts. Pack settles entry, root and output first, collects the code in memory, and
 * only then has writeExecutable join the binary's ELF image and the encoded program in a new file.
 * RunPackedProgram goes the other way: it probes its own file, moves the decoded files into an
 * import locator and runs the entry. Both reach the binary through /proc/self/exe, and paths
 * relative to the code root are the keys that link packing to running.
 */
#include "cli/tool/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/tool/engine_control.h"
#include "cli/tool/error_report.h"
#include "cli/tool/flag_set.h"
#include "cli/tool/host_hooks.h"
#include "cli/tool/interpret.h"
#include "cli/tool/pack_file.h"
#include "common/fileutil/read_all.h"
#include "common/fileutil/writer.h"
#include "interpreter/provider.h"
#include "interpreter/run_file.h"
#include "scope/varsscope.h"
#include "util/embedded_import_locator.h"
#include "util/import_locator.h"
#include "util/logging/log_level_logger.h"
#include "util/logging/std_out_logger.h"
#include "value/format.h"

namespace ovra::cli::tool {
namespace {

namespace fs = std::filesystem;
namespace fileutil = common::fileutil;

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr const char* kCodeSuffix = ".ovra";

// Closes a descriptor on every way out.
class Fd {
 public:
  // Takes ownership. A negative value, from an open that failed, is allowed and never closed, so
  // callers test get() before use.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor does not close the
  // same number a second time.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void printPackUsage(const FlagSet& flags) {
  fileutil::Writer& out = fileutil::Stdout();
  out.Write("\n");
  out.Write(Format("Usage of %s pack [options] <entry.ovra>\n", flags.Name()));
  out.Write("\n");
  out.Write(
      "Writes one executable file holding this program and every .ovra file below the code\n"
      "root. It runs the entry like \"run\" does, with all of its arguments going to the\n"
      "program; imports are served from the packed files.\n");
  out.Write("\n");
  flags.PrintDefaults();
  out.Write("\n");
}

Error readFile(const std::string& path, std::string* out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return NewError(Format("Could not read file %v: %v", path, std::strerror(errno)));
  fileutil::ReadAllStatus read = fileutil::ReadAll(fd.get(), out);
  if (read.err != 0) {
    return NewError(Format("Could not read file %v: %v", path, std::strerror(read.err)));
  }
  return nullptr;
}

Error writeAll(int fd, const char* data, size_t n, const std::string& path) {
  // write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at byte 4 with
  // 6 left. An interrupted call is repeated without moving on.
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return NewError(Format("Could not write %v: %v", path, std::strerror(errno)));
    data += put;
    n -= static_cast<size_t>(put);
  }
  return nullptr;
}

// Copies the first `size` bytes of `in` to `out`.
Error copyPrefix(int in, uint64_t size, int out, const std::string& out_path) {
  std::vector<char> buf(1 << 20);
  uint64_t done = 0;
  while (done < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
    // Reads by explicit offset, so the descriptor's own position does not matter. With the 1 MiB
    // buffer, a 2.5 MiB image is asked for as 1, 1 and 0.5 MiB when no read comes up short.
    ssize_t n = ::pread(in, buf.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before `size` bytes is an error too, since a shorter copy would not
    // match the image size stored in the trailer.
    if (n <= 0) {
      return NewError(Format("Could not read the running executable: %v",
                             n == 0 ? "unexpected end" : std::strerror(errno)));
    }
    if (Error err = writeAll(out, buf.data(), static_cast<size_t>(n), out_path)) return err;
    done += static_cast<uint64_t>(n);
  }
  return nullptr;
}

// Every regular .ovra file at or below `root` (file links followed, linked
// folders not entered), keyed by its path below the root.
Error collectCode(const fs::path& root, PackedProgram* program) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return NewError(Format("Could not read code root %v: %v", root.string(), ec.message()));
  uint64_t total = 0;
  // A failed increment sets ec and turns the iterator into the end, so the loop can stop without
  // reaching its own check; the test after the loop is what reports the failure.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != kCodeSuffix) continue;
    std::error_code type_ec;
    // A link whose target is missing and a folder named like a code file are passed over here
    // without an error; a real folder of that name is still searched.
    if (!fs::is_regular_file(p, type_ec)) continue;
    std::string rel = p.lexically_relative(root).generic_string();
    std::string content;
    OVRA_RETURN_IF_ERROR(readFile(p.string(), &content));
    total += content.size();
    if (total > kMaxPackedCode) {
      return NewError(
          Format("Code below %v is larger than %d MiB", root.string(), kMaxPackedCode >> 20));
    }
    program->files.emplace(util::CleanPath(rel), std::move(content));
  }
  if (ec) return NewError(Format("Could not read code root %v: %v", root.string(), ec.message()));
  return nullptr;
}

// Writes `image_size` bytes of `self` and then `tail` to a new file next to
// `output` and moves it into place, so a failure never leaves half a file.
Error writeExecutable(int self, uint64_t image_size, const std::string& tail,
                      const std::string& output) {
  // The temporary file lies in the output's own folder because rename cannot move a file between
  // file systems.
  std::string tmpl = output + ".tmp-XXXXXX";
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) {
    return NewError(Format("Could not create %v: %v", output, std::strerror(errno)));
  }
  Error err = copyPrefix(self, image_size, fd.get(), output);
  if (!err) err = writeAll(fd.get(), tail.data(), tail.size(), output);
  // mkstemp gives access to the owner only and no right to execute, so the mode is set before the
  // file gets its final name.
  if (!err && ::fchmod(fd.get(), 0755) != 0) {
    err = NewError(Format("Could not make %v executable: %v", output, std::strerror(errno)));
  }
  // Closed by hand because some file systems report a failed write only here, and the rename must
  // not follow such a failure.
  if (!err && ::close(fd.release()) != 0) {
    err = NewError(Format("Could not write %v: %v", output, std::strerror(errno)));
  }
  if (!err && ::rename(tmpl.c_str(), output.c_str()) != 0) {
    err = NewError(Format("Could not write %v: %v", output, std::strerror(errno)));
  }
  if (err) ::unlink(tmpl.c_str());
  return err;
}

}  // namespace

Error Pack() {
  FlagSet& flags = CommandLine();
  flags.DefineString("dir", "",
                     "Code root whose .ovra files are packed (default: the entry's directory)");
  flags.DefineString(
      "o", "", "Output file (default: the entry's name without .ovra, in the working directory)");
  flags.DefineBool("help", false, "Show this help message");
  flags.SetUsage([&flags] { printPackUsage(flags); });

  const std::vector<std::string>& args = ProcessArgs();
  std::vector<std::string> rest;
  // Words 0 and 1 are the program name and the command word, so options start at index 2. Without
  // more words, rest stays empty and the call ends below with the usage text and an error.
  if (args.size() > 2) {
    // The facility has reported a bad option (message and usage).
    OVRA_RETURN_IF_ERROR(flags.Parse(std::vector<std::string>(args.begin() + 2, args.end())));
    rest = flags.Args();
  }
  if (flags.GetBool("help")) {
    printPackUsage(flags);
    return nullptr;
  }
  if (rest.size() != 1) {
    printPackUsage(flags);
    return NewError(rest.empty() ? "No entry file to pack"
                                 : "Pack takes one entry file; the packed program gets its "
                                   "arguments when it runs");
  }

  std::error_code ec;
  const fs::path entry = fs::absolute(rest[0], ec).lexically_normal();
  if (ec) return NewError(Format("Could not find entry file %v: %v", rest[0], ec.message()));
  if (!fs::is_regular_file(entry, ec)) {
    return NewError(Format("Entry file %v is not a readable file", rest[0]));
  }
  const std::string& dir = flags.GetString("dir");
  fs::path root = dir.empty() ? entry.parent_path() : fs::absolute(dir, ec).lexically_normal();
  if (ec) return NewError(Format("Could not find code root %v: %v", dir, ec.message()));
  // Run in /work, "-dir ." is normalised to "/work/", which has no filename part, and is cut to
  // "/work" here; a root of "/" is kept.
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();  // "dir/"
  if (!fs::is_directory(root, ec))
    return NewError(Format("Code root %v is not a folder", root.string()));

  Result rel = util::RelativePath(root.string(), entry.string());
  if (rel.error) return rel.error;
  const std::string& entry_rel = rel.value.AsText();
  // The slash matters: with ".." alone as the prefix, a file named "..x" directly below the root
  // would count as outside.
  if (entry_rel == ".." || entry_rel.starts_with("../")) {
    return NewError(Format("Entry file %v is outside of code root %v", rest[0], root.string()));
  }

  PackedProgram program;
  program.entry = entry_rel;
  OVRA_RETURN_IF_ERROR(collectCode(root, &program));
  if (!program.files.contains(entry_rel)) {
    // An entry without the .ovra suffix is still part of the program.
    std::string content;
    OVRA_RETURN_IF_ERROR(readFile(entry.string(), &content));
    program.files.emplace(entry_rel, std::move(content));
  }

  std::string output = flags.GetString("o");
  if (output.empty()) {
    output = entry.filename().string();
    // "app.ovra" gives "app"; the length test keeps a file named just ".ovra" from giving an empty
    // output name.
    if (output.ends_with(kCodeSuffix) && output.size() > std::strlen(kCodeSuffix)) {
      output.resize(output.size() - std::strlen(kCodeSuffix));
    }
  }
  if (fs::exists(output, ec)) {
    // Compares the files themselves and not their names, so another spelling or a link is caught
    // as well. An entry "tool" without suffix, packed from its own folder, has "tool" as its
    // default output too and is refused here.
    for (const auto& [path, content] : program.files) {
      if (fs::equivalent(output, root / path, ec)) {
        return NewError(Format("Output %v would replace the packed file %v", output, path));
      }
    }
  }

  Fd self(::open(kSelfExe, O_RDONLY | O_CLOEXEC));
  if (self.get() < 0) {
    return NewError(Format("Could not read the running executable: %v", std::strerror(errno)));
  }
  const uint64_t image_size = ElfImageSize(self.get());
  if (image_size == 0) return NewError("Could not find the executable image of the running binary");
  // The copy and the trailer must get the same image_size, since the payload begins right after
  // the copied image and the trailer records that offset. Bytes that follow the image in the
  // running file are not copied.
  OVRA_RETURN_IF_ERROR(
      writeExecutable(self.get(), image_size, EncodePackedProgram(program, image_size), output));
  fileutil::Stdout().Write(Format("Packed %d %v into %v\n", program.files.size(),
                                  program.files.size() == 1 ? "file" : "files", output));
  return nullptr;
}

std::optional<int> RunPackedProgram() {
  PackedFileProbe probe;
  {
    Fd self(::open(kSelfExe, O_RDONLY | O_CLOEXEC));
    // A binary that cannot read itself cannot carry a program it could run.
    if (self.get() < 0) return std::nullopt;
    probe = ProbePackedFile(self.get());
  }
  if (!probe.packed) return std::nullopt;
  if (probe.error) {
    // About the file, not the program: never mixed into the program's output.
    fileutil::Stderr().Write(Format("Error: %v\n", probe.error->Text()));
    return 1;
  }

  if (Error workers = ApplyWorkersFromEnvironment()) {
    fileutil::Stderr().Write(ErrorReport(workers));
    return 1;
  }
  std::shared_ptr<util::logging::Logger> logger = util::logging::NewStdOutLogger();
  util::logging::NewLogLevelLoggerResult level = util::logging::NewLogLevelLogger(logger, "Info");
  if (!level.error) logger = level.logger;
  // Entry and source are copied out before the files are moved into the locator. at() finds the
  // entry because decoding refuses a payload that lacks it.
  const std::string entry = probe.program.entry;
  const std::string source = probe.program.files.at(entry);
  auto locator = std::make_shared<util::EmbeddedImportLocator>(std::move(probe.program.files));
  std::shared_ptr<interpreter::OVRARuntimeProvider> provider =
      interpreter::NewOVRARuntimeProvider(kProviderName, locator, logger);
  const std::vector<std::string>& args = ProcessArgs();
  // There is no command word here: only word 0, the program name, is dropped, so a word such as
  // -help reaches the program.
  if (args.size() > 1) provider->ScriptArgs.assign(args.begin() + 1, args.end());
  std::shared_ptr<parser::Scope> global = scope::NewScope(kGlobalScopeName);
  // os.exit ends a packed program the way it ends "run".
  ExitHookScope exitHook(nullptr, nullptr);
  // Like "run": the cascades still in flight are waited for and their
  // failures reported.
  if (Error err = RunAndWaitForCascades(
          *provider, [&] { return interpreter::RunSource(*provider, *global, entry, source); })) {
    // Reported where and as "run" reports a failing program.
    fileutil::Stderr().Write(ErrorReport(err));
    return 1;
  }
  return 0;
}

}  // namespace ovra::cli::tool
