// Running scripts in a fresh interpreter and collecting what they print.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "js/tinyjs.h"

namespace bw::test {

// Everything `f` writes to stdout (printf, the variable dump ...).
inline std::string capture_stdout(const std::function<void()>& f) {
  std::fflush(stdout);
  int saved = dup(1);
  FILE* tmp = std::tmpfile();
  dup2(fileno(tmp), 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(tmp);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

inline void test_print(CScriptVar* c, void*) {
  std::fputs(c->getParameter("text")->getString().c_str(), stdout);
}

// Runs `script` in `js`; a script error is printed as "ERROR: <text>\n", as the player
// prints it.
inline void execute_reporting(CTinyJS& js, const std::string& script) {
  try {
    js.execute(script);
  } catch (const CScriptException& e) {
    std::printf("ERROR: %s\n", e.text.c_str());
  }
}

// Runs `script` with both libraries and a print(text) native; a script error is
// appended as "ERROR: <text>\n".
inline std::string run_script(const std::string& script) {
  return capture_stdout([&] {
    CTinyJS js;
    registerFunctions(&js);
    registerMathFunctions(&js);
    js.addNative("function print(text)", test_print, nullptr);
    execute_reporting(js, script);
  });
}

}  // namespace bw::test
