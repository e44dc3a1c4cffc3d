// Package io: standard output, standard input and files.
//
// Output goes straight to the process's standard output (no time stamp, no
// buffering in between), so it interleaves with the console's own output in
// the order written. Files are read and written whole, by path relative to
// the working directory; each call opens and closes its file, so nothing is
// left unflushed when the program ends. Failures carry the system's reason:
// "Could not read file x.txt: No such file or directory".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/fileutil/read_all.h"
#include "common/fileutil/writer.h"
#include "common/termutil/line_reader.h"
#include "stdlib/host.h"
#include "stdlib/lib_func.h"
#include "stdlib/text_util.h"
#include "value/format.h"

namespace ovra::stdlib {
namespace {

namespace fileutil = common::fileutil;
namespace termutil = common::termutil;

Result Emit(const Call& c, bool spaced) {
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    if (spaced && i > 0) out.push_back(' ');
    c[i].AppendString(&out);
  }
  if (spaced) out.push_back('\n');
  fileutil::WriteResult w = fileutil::Stdout().Write(out);
  if (w.error) return c.Fail(w.error->Text());
  return Value();
}

// Standard input, read through one buffered reader for the whole process so
// that lines that arrive together are not lost between calls. Sink actions
// may read at the same time as the main thread: one at a time. The reader
// is never destroyed, so no thread can meet it half torn down at exit.
InputLine ReadStdinLine() {
  static std::mutex* mu = new std::mutex;
  static termutil::FdReader* in = new termutil::FdReader(STDIN_FILENO);
  static termutil::LineReader* reader = new termutil::LineReader(*in);
  std::lock_guard<std::mutex> lock(*mu);
  termutil::LineReader::Line line = reader->Next();
  InputLine out;
  switch (line.status) {
    case termutil::LineReader::Status::kLine:
      out.text = std::move(line.text);
      break;
    case termutil::LineReader::Status::kEnd:
      out.end = true;
      break;
    case termutil::LineReader::Status::kTooLong:
      out.error =
          NewError(Format("the input line is longer than %v bytes", termutil::kMaxLineBytes));
      break;
    case termutil::LineReader::Status::kError:
      out.error = line.error;
      break;
  }
  return out;
}

Result ReadLine(const Call& c) {
  InputLine line;
  if (!ReadHookedLine(&line)) line = ReadStdinLine();
  if (line.error) return c.Fail(line.error->Text());
  if (line.end) return Value();
  return Value::Text(std::move(line.text));
}

Error ReadError(const std::string& path, int code) {
  return fileutil::ErrnoError("Could not read file", path, code);
}

// The whole content of a regular file (or a character device such as
// /dev/null). Pipes and sockets are refused: reading one could wait forever.
Error ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadError(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return ReadError(path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ReadError(path, EISDIR);
  }
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    ::close(fd);
    return NewError(Format("Could not read file %s: not a regular file", path));
  }
  // Back to blocking reads; the flag only served to open a FIFO safely.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fileutil::ReadAllStatus read = fileutil::ReadAll(fd, out, kMaxTextBytes);
  ::close(fd);
  if (read.err != 0) return ReadError(path, read.err);
  if (read.tooLarge) {
    return NewError(Format("Could not read file %s: larger than %v bytes", path, kMaxTextBytes));
  }
  return nullptr;
}

Result ReadFile(const Call& c) {
  const std::string* path = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &path));
  std::string data;
  OVRA_RETURN_IF_ERROR(ReadWholeFile(*path, &data));
  return Value::Text(std::move(data));
}

Result ReadLines(const Call& c) {
  const std::string* path = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &path));
  std::string data;
  OVRA_RETURN_IF_ERROR(ReadWholeFile(*path, &data));
  std::vector<Value> lines;
  std::string_view rest = data;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(Value::Text(line));
  }
  return Value::NewList(std::move(lines));
}

Result Store(const Call& c, bool append) {
  const std::string *path = nullptr, *text = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &path));
  OVRA_RETURN_IF_ERROR(c.Text(1, &text));
  // Opened without blocking, so that a FIFO nobody reads fails instead of
  // waiting forever; only files and character devices are written.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path->c_str(), flags, 0666);
  if (fd < 0) return fileutil::ErrnoError("Could not write file", *path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))) {
    ::close(fd);
    return NewError(Format("Could not write file %s: not a regular file", *path));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fileutil::FdWriter w(fd);
  fileutil::WriteResult r = w.Write(*text);
  int closed = ::close(fd);
  int err = errno;
  if (r.error) return NewError(Format("Could not write file %s: %s", *path, r.error->Text()));
  if (closed != 0) return fileutil::ErrnoError("Could not write file", *path, err);
  return Value();
}

Result Exists(const Call& c) {
  const std::string* path = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &path));
  struct stat st {};
  return Value::Bool(!path->empty() && ::stat(path->c_str(), &st) == 0);
}

}  // namespace

PackageSpec IoPackage() {
  return {
      "io",
      "Package io provides standard output and input and whole-file reading and writing.",
      {},
      {
          {"print", "values...",
           "Print writes the text forms of values separated by spaces and a line end to standard "
           "output.",
           [](const Call& c) { return Emit(c, true); }},
          {"write", "values...",
           "Write writes the text forms of values to standard output, without separators or line "
           "end.",
           [](const Call& c) { return Emit(c, false); }},
          {"readLine", "",
           "ReadLine returns the next line of standard input without its line end, or null at "
           "the end of input.",
           ReadLine},
          {"readFile", "path", "ReadFile returns the content of a file as a text.", ReadFile},
          {"readLines", "path",
           "ReadLines returns the lines of a file as a list of texts without line ends.",
           ReadLines},
          {"writeFile", "path, text", "WriteFile replaces the content of a file with a text.",
           [](const Call& c) { return Store(c, false); }},
          {"appendFile", "path, text", "AppendFile adds a text to the end of a file.",
           [](const Call& c) { return Store(c, true); }},
          {"exists", "path", "Exists tells whether a file or directory exists.", Exists},
      },
  };
}

}  // namespace ovra::stdlib
