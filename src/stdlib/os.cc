// Package os: the process's arguments, environment and working directory,
// and ending the process.
//
// os.args is bound per runtime provider (the words after the script file of
// `run`); the table holds the empty list that the console sees. Ending the
// process is left to the tool's exit hook (host.h), which puts the terminal
// back and flushes the log first.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/fileutil/writer.h"
#include "stdlib/host.h"
#include "stdlib/lib_func.h"

namespace ovra::stdlib {
namespace {

Result Env(const Call& c) {
  const std::string* name = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &name));
  const char* v = name->empty() ? nullptr : std::getenv(name->c_str());
  return v == nullptr ? Value() : Value::Text(v);
}

Result Exit(const Call& c) {
  int64_t status = 0;
  if (c.Has(0)) {
    OVRA_RETURN_IF_ERROR(c.Whole(0, &status));
    if (status < 0 || status > 255) return c.BadArgument(0, "a whole number from 0 to 255");
  }
  if (!RequestExit(static_cast<int>(status))) {
    return c.Fail("this program cannot end the process");
  }
  return Value();
}

Result Cwd(const Call& c) {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      return c.Fail(
          common::fileutil::ErrnoError("cannot read", "the working directory", errno)->Text());
    }
    buf.resize(buf.size() * 2);
  }
  return Value::Text(buf.data());
}

}  // namespace

PackageSpec OsPackage() {
  return {
      "os",
      "Package os provides the script's arguments, the environment and the process's end.",
      {{"args", Value::NewList()}},
      {
          {"env", "name", "Env returns the value of an environment variable, or null.", Env},
          {"exit", "status?", "Exit ends the program with a status, 0 by default.", Exit},
          {"cwd", "", "Cwd returns the working directory.", Cwd},
      },
  };
}

}  // namespace ovra::stdlib
