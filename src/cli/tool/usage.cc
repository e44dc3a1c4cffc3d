/*
 * Builds two help texts. The command list is put together in one string and handed over in a
 * single write, while the tool's usage goes out in pieces, because the flag set prints the options
 * itself and the frame must be written around that call.
 */
#include "cli/tool/usage.h"

#include "value/format.h"

namespace ovra::cli::tool {

void PrintMainUsage(std::string_view program, common::fileutil::Writer& out) {
  std::string text = Format("Usage of %s <tool>\n", program);
  text += "\n";
  text += Format("OVRA %v - Veltrane\n", kVersion);
  text += "\n";
  text += "Available commands:\n";
  text += "\n";
  text += "    console   Interactive console (default)\n";
  text += "    run       Execute OVRA code\n";
  text += "    debug     Run a debug server\n";
  text += "    pack      Create a single executable from OVRA code\n";
  text += "\n";
  text += Format("Use %s <command> -help for more information about a given command.\n", program);
  text += "\n";
  out.Write(text);
}

void PrintToolUsage(const FlagSet& flags, bool interactive, common::fileutil::Writer& out) {
  out.Write("\n");
  if (interactive) {
    out.Write(Format("Usage of %s [options]\n", flags.Name()));
  } else {
    out.Write(Format("Usage of %s run [options] <file>\n", flags.Name()));
  }
  out.Write("\n");
  flags.PrintDefaults();
  out.Write("\n");
}

}  // namespace ovra::cli::tool
