// How a Windows ".cmd"/".bat" shim is started: through the command
// interpreter, with a command line quoted here so that the interpreter's
// metacharacters in the path or the arguments stay literal. Pure text
// functions, portable so they are tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::launch {

// The complete command line for running the shim at `path` with `args`:
// "cmd.exe /d /s /v:off /c \"<escaped path> <escaped args>\"".
std::string WindowsShimCommandLine(std::string_view path, const std::vector<std::string>& args);

// True when `path` lies in a node_modules\.bin folder (either slash, any
// letter case): npm's shims there re-expand their arguments once more.
bool InNodeModulesBin(std::string_view path);

// The extension of `path`: the text from the last dot after the last slash
// or backslash, or "" when there is none.
std::string_view PathExtension(std::string_view path);

// True when `path` is a ".cmd" or ".bat" file (any letter case), which must
// run through the command interpreter.
bool IsWindowsShim(std::string_view path);

// The interpreter that runs a shim: `comspec` when set, else "cmd.exe" (to be
// found through the executable search).
std::string ShimInterpreter(std::string_view comspec);

// Puts a caret before each of the interpreter's metacharacters.
std::string EscapeCmdMetaChars(std::string_view s);

// Doubles each run of backslashes that ends in a double quote and escapes
// the quote; doubles a run of backslashes at the very end.
std::string EscapeShimArgBackslashes(std::string_view s);

}  // namespace tavrin::launch
