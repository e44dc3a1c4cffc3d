#include "common/termutil/getch/key_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <charconv>

#include "common/termutil/getch/terminal_restore.h"
#include "value/format.h"

namespace ovra::common::termutil::getch {
namespace {

// Keys waiting for the console; beyond this the listener leaves further
// input in the kernel's buffer until the console catches up.
constexpr size_t kMaxQueued = 256;
constexpr size_t kReadBufferSize = 128;
constexpr char kCtrlC = 3;

Error sysError(std::string_view call, int err) {
  return NewError(Format("%s: %s", call, std::string_view(strerror(err))));
}

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Parses the decimal digits at bytes[*i], moving *i past them.
bool parseNumber(std::string_view bytes, size_t* i, int* out) {
  size_t start = *i;
  while (*i < bytes.size() && bytes[*i] >= '0' && bytes[*i] <= '9' && *i - start < 9) (*i)++;
  if (*i == start) return false;
  std::from_chars(bytes.data() + start, bytes.data() + *i, *out);
  return true;
}

}  // namespace

std::optional<std::pair<size_t, size_t>> FindCursorReport(std::string_view bytes,
                                                          CursorPositionResult* pos) {
  for (size_t at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    size_t i = at + 2;
    int row = 0, col = 0;
    if (!parseNumber(bytes, &i, &row)) continue;
    if (i >= bytes.size() || bytes[i] != ';') continue;
    i++;
    if (!parseNumber(bytes, &i, &col)) continue;
    if (i >= bytes.size() || bytes[i] != 'R') continue;
    *pos = CursorPositionResult{col - 1, row, nullptr};
    return std::make_pair(at, i + 1 - at);
  }
  return std::nullopt;
}

AttachResult KeyReader::Attach(int inFd, int outFd, const KeySequences& keys) {
  auto fail = [&](Error err, int wakeR = -1, int wakeW = -1) {
    close(inFd);
    close(outFd);
    if (wakeR >= 0) close(wakeR);
    if (wakeW >= 0) close(wakeW);
    return AttachResult{nullptr, std::move(err)};
  };
  int flags = fcntl(inFd, F_GETFL);
  if (flags < 0 || fcntl(inFd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(sysError("SYS_FCNTL", errno));
  }
  termios orig;
  if (tcgetattr(outFd, &orig) != 0) return fail(sysError("SYS_IOCTL", errno));
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(sysError("pipe", errno));
  termios raw = orig;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Armed before the change so that no way out can leave raw mode behind.
  ArmTerminalRestore(outFd, orig);
  if (tcsetattr(outFd, TCSANOW, &raw) != 0) {
    int err = errno;
    DisarmTerminalRestore();
    return fail(sysError("SYS_IOCTL", err), wake[0], wake[1]);
  }
  std::unique_ptr<KeyReader> r(new KeyReader(inFd, outFd, wake[0], wake[1], keys, orig));
  r->listener_ = std::thread([p = r.get()] { p->listen(); });
  return {std::move(r), nullptr};
}

KeyReader::KeyReader(int inFd, int outFd, int wakeR, int wakeW, const KeySequences& keys,
                     const termios& orig)
    : inFd_(inFd), outFd_(outFd), wakeR_(wakeR), wakeW_(wakeW), keys_(keys), orig_(orig) {}

KeyReader::~KeyReader() { Close(); }

void KeyReader::Close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  // The pipe wakes a listener in poll(); the flag one waiting for queue room.
  writeAll(wakeW_, "x");
  if (listener_.joinable()) listener_.join();
  tcsetattr(outFd_, TCSANOW, &orig_);
  DisarmTerminalRestore();
  close(inFd_);
  close(outFd_);
  close(wakeR_);
  close(wakeW_);
}

KeyEventResult KeyReader::GetKey() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !queue_.empty() || ended_ || stop_; });
  if (!queue_.empty()) {
    KeyEventResult r = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    return r;
  }
  return {{}, ended_ ? ended_ : AsError(ErrTerminalClosed)};
}

std::optional<KeyEventResult> KeyReader::GetKeyAsync() {
  std::lock_guard<std::mutex> lock(mu_);
  if (queue_.empty()) return std::nullopt;
  KeyEventResult r = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  return r;
}

CursorPositionResult KeyReader::CursorPosition(std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cursorUnanswered_ || ended_ || stop_) return {-1, 0, AsError(ErrNoCursorReply)};
    cursorPending_ = true;
    cursorReply_.reset();
  }
  writeAll(outFd_, "\x1b[6n");
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [this] { return cursorReply_.has_value() || ended_ || stop_; });
  cursorPending_ = false;
  if (!cursorReply_) {
    cursorUnanswered_ = true;
    return {-1, 0, AsError(ErrNoCursorReply)};
  }
  CursorPositionResult r = *cursorReply_;
  cursorReply_.reset();
  return r;
}

Error KeyReader::SetCursorPosition(int x, int y) {
  writeAll(outFd_, Format("\x1b[%d;%dH", y, x + 1));
  return nullptr;
}

void KeyReader::endInput(Error err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ended_) ended_ = std::move(err);
  }
  cv_.notify_all();
}

static bool isCtrlCKey(const KeyEventResult& k) {
  return !k.error && k.event.Rune == static_cast<char32_t>(kCtrlC) && k.event.RawBuf.empty();
}

void KeyReader::SetInterruptHandler(void (*handler)()) {
  std::lock_guard<std::mutex> lock(mu_);
  onInterrupt_ = handler;
  if (handler == nullptr) return;
  // A Ctrl+C typed before the handler was set but not yet taken (right
  // after the Enter of the line now being evaluated) is meant for it too.
  if (std::erase_if(queue_, isCtrlCKey) > 0) handler();
}

void KeyReader::handleRead(std::string bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  if (onInterrupt_ != nullptr && std::erase(bytes, kCtrlC) > 0) {
    onInterrupt_();
    if (bytes.empty()) return;
  }
  CursorPositionResult pos;
  if (auto at = FindCursorReport(bytes, &pos)) {
    if (cursorPending_ || cursorUnanswered_) {
      // An answer to the waiting request, or a late one that shows the
      // terminal does answer: either way it is no key.
      if (cursorPending_) {
        cursorReply_ = pos;
      } else {
        cursorUnanswered_ = false;
      }
      bytes.erase(at->first, at->second);
      cv_.notify_all();
      if (bytes.empty()) return;
    }
  }
  // Keys that arrive back to back in one read (a held arrow key, a key typed
  // right after one) are separate keys: each escape key ends where its
  // sequence does, and the rest is decoded on its own.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    size_t used = 0;
    KeyEventResult ev = DecodeKeyEvent(rest, keys_, &used);
    rest.remove_prefix(used);
    cv_.wait(lock, [this] { return queue_.size() < kMaxQueued || stop_; });
    if (stop_) return;
    queue_.push_back(std::move(ev));
    cv_.notify_all();
  }
}

void KeyReader::listen() {
  char buf[kReadBufferSize];
  bool reading = true;
  while (true) {
    pollfd fds[2] = {{wakeR_, POLLIN, 0}, {inFd_, POLLIN, 0}};
    // Once input has ended only the wake-up pipe is watched.
    int n = poll(fds, reading ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      endInput(sysError("poll", errno));
      reading = false;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
    }
    if (fds[0].revents != 0) continue;  // spurious wake-up without stop_
    if (!reading || fds[1].revents == 0) continue;
    while (true) {
      ssize_t got = read(inFd_, buf, sizeof buf);
      if (got > 0) {
        handleRead(std::string(buf, static_cast<size_t>(got)));
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Hang-up (a read of zero bytes) or a read error: the terminal gives no
      // more keys, and reading on would only repeat it.
      endInput(got == 0 ? AsError(ErrTerminalClosed) : sysError("read", errno));
      reading = false;
      break;
    }
  }
}

}  // namespace ovra::common::termutil::getch
