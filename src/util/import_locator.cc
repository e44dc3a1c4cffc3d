/*
 * Turns an import path into source text in two stages: the path is first normalised and compared
 * with the root purely as text, and a file is opened only if the path stays at or below that root.
 * CleanPath brings both sides into one form, RelativePath compares them element by element, and
 * FileImportLocator::Resolve judges the outcome by a leading "..".
 */
#include "util/import_locator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/fileutil/read_all.h"
#include "parser/source_text.h"
#include "value/format.h"

namespace ovra::util {

namespace {

std::vector<std::string> SplitElements(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Skips empty elements, so "a//b/" gives just "a" and "b".
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> out;
  for (std::string& part : SplitElements(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Only a named element can be cancelled: "a/../b" becomes "b", while "../../b" keeps both
      // climbs. In a rooted path a ".." at the top is dropped, so "/../b" becomes "/b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    out.push_back(std::move(part));
  }
  std::string result = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result += out[i];
  }
  return result.empty() ? "." : result;
}

Result RelativePath(const std::string& base, const std::string& target) {
  std::string b = CleanPath(base);
  std::string t = CleanPath(target);
  // CleanPath never returns an empty text, so the first characters exist.
  if ((b[0] == '/') != (t[0] == '/')) {
    return NewError(Format("Cannot express %s relative to %s", target, base));
  }
  // "." means no elements here; split as a name, it would add a needless ".." to the result.
  std::vector<std::string> bp = b == "." ? std::vector<std::string>{} : SplitElements(b);
  std::vector<std::string> tp = t == "." ? std::vector<std::string>{} : SplitElements(t);
  size_t common = 0;
  while (common < bp.size() && common < tp.size() && bp[common] == tp[common]) ++common;
  for (size_t i = common; i < bp.size(); ++i) {
    if (bp[i] == "..") {
      // The base climbs to a place whose name we cannot know lexically.
      return NewError(Format("Cannot express %s relative to %s", target, base));
    }
  }
  std::string rel;
  // One step up for each base element that is not shared: from "/a/b" to "/a/c/d" gives "../c/d".
  for (size_t i = common; i < bp.size(); ++i) {
    if (!rel.empty()) rel.push_back('/');
    rel += "..";
  }
  for (size_t i = common; i < tp.size(); ++i) {
    if (!rel.empty()) rel.push_back('/');
    rel += tp[i];
  }
  return Value::Text(rel.empty() ? std::string(".") : rel);
}

Result FileImportLocator::Resolve(const std::string& path) const {
  // An absolute import path is joined like a relative one: it is looked for
  // below the root, never elsewhere on the machine.
  std::string joined = CleanPath(Root + "/" + path);
  Result rel = RelativePath(Root, joined);
  if (rel.error) return rel.error;
  const std::string& r = rel.value.AsText();
  // The slash in the test matters: a file named "..x" lies below the root and is let through.
  if (r == ".." || r.starts_with("../")) {
    return NewError(Format("Import path is outside of code root: %v", path));
  }
  int fd = ::open(joined.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return NewError(Format("Could not import path %v: %v", path, std::strerror(errno)));
  }
  std::string content;
  common::fileutil::ReadAllStatus read =
      common::fileutil::ReadAll(fd, &content, parser::kMaxSourceTextBytes);
  ::close(fd);
  if (read.err != 0) {
    return NewError(Format("Could not import path %v: %v", path, std::strerror(read.err)));
  }
  if (read.tooLarge) {
    return NewError(Format("Could not import path %v: %v", path, parser::kErrSourceTooLarge));
  }
  return Value::Text(std::move(content));
}

}  // namespace ovra::util
