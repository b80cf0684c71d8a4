// The runner for script-syntax data files.
#include "script/datafile.h"

#include "data/datastore.h"
#include "js/tinyjs.h"

namespace bw {

bool run_data_file(DataStore& store, const std::string& name, const std::string& variable,
                   const std::function<void(CScriptVar*)>& read, std::string* why) {
  std::string text = store.get_text(name);
  if (text.empty()) {
    if (why) *why = store.why_missing(name);
    return false;
  }
  CTinyJS temp;
  temp.execute(text, name);  // a CScriptException, placed in `name`, passes on to the caller
  read(temp.getScriptVariable(variable));
  return true;
}

}  // namespace bw
