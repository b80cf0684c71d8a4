// Data files written in script syntax (curve files, font descriptions): the text is
// run in a temporary interpreter with nothing registered, and one global variable of
// it is read.
#pragma once

#include <functional>
#include <string>

namespace bw {

class CScriptVar;
class DataStore;

// Gets `name` from the store. An empty or missing file: returns false at once, no
// interpreter is made. Otherwise runs the text in a fresh interpreter and calls `read`
// with its global `variable` (null when the script made none) while that interpreter
// is alive, and returns true. A script error in the file is not caught: it leaves as
// the temporary interpreter's CScriptException, its place reported in file `name`.
// When the file gives no text, `why` (when given) gets the store's reason (see
// DataStore::why_missing).
bool run_data_file(DataStore& store, const std::string& name, const std::string& variable,
                   const std::function<void(CScriptVar*)>& read, std::string* why = nullptr);

}  // namespace bw
