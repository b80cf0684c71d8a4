// Argument reading and results for natives.
#include "script/binding.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "data/report.h"

namespace bw {

// Reads native arguments and object members out of the interpreter's scope, writes results to its
// return slot, and words the problems a native reports. The arg_ readers fetch the named parameter
// and convert it without checking what kind of value it is. The *_problem functions check a
// parameter: they return an empty string when it fits and a sentence otherwise. complain_first
// reports the first such sentence as one group per native and reason. The member_ readers and
// read_float3 fall back to zero or empty for anything missing, and number_text and vector_text
// format floats for messages.
CScriptVar* arg_value(CScriptVar* scope, const char* name) { return scope->getParameter(name); }
int32_t arg_int(CScriptVar* scope, const char* name) { return scope->getParameter(name)->getInt(); }
double arg_double(CScriptVar* scope, const char* name) {
  return scope->getParameter(name)->getDouble();
}
float arg_float(CScriptVar* scope, const char* name) {
  return static_cast<float>(scope->getParameter(name)->getDouble());
}
std::string arg_string(CScriptVar* scope, const char* name) {
  return scope->getParameter(name)->getString();
}
Float3 arg_float3(CScriptVar* scope, const char* name) {
  return read_float3(scope->getParameter(name));
}
CScriptVar* arg_this(CScriptVar* scope) { return scope->getParameter("this"); }

// Anything but an array of exactly three elements gives a default-constructed Float3; a missing
// element reads as 0.
Float3 read_float3(CScriptVar* value) {
  Float3 f;
  if (!value || !value->isArray() || value->getArrayLength() != 3) return f;
  auto element = [&](int i) -> float {
    CScriptVarLink* l = value->findChild(std::to_string(i));
    return l ? static_cast<float>(l->var->getDouble()) : 0.0f;
  };
  f.x = element(0);
  f.y = element(1);
  f.z = element(2);
  return f;
}

// A null object or an absent member gives null, which member_int, member_double and member_string
// turn into 0, 0.0 or an empty string.
CScriptVar* member_value(CScriptVar* object, const char* name) {
  if (!object) return nullptr;
  CScriptVarLink* l = object->findChild(name);
  return l ? l->var : nullptr;
}
int32_t member_int(CScriptVar* object, const char* name) {
  CScriptVar* v = member_value(object, name);
  return v ? v->getInt() : 0;
}
double member_double(CScriptVar* object, const char* name) {
  CScriptVar* v = member_value(object, name);
  return v ? v->getDouble() : 0.0;
}
std::string member_string(CScriptVar* object, const char* name) {
  CScriptVar* v = member_value(object, name);
  return v ? v->getString() : std::string();
}
Float3 member_float3(CScriptVar* object, const char* name) {
  return read_float3(member_value(object, name));
}

void complain(CScriptVar* scope, const std::string& reason) {
  // One native with one reason is one group: a call in the frame loop whose
  // coordinates follow the clock is one mistake, not a line per frame.
  reporter().say(native_call_text(scope) + ": " + reason,
                 declaration_name(scope->nativeDeclaration()) + ": " + reason);
}

// The order matters: undefined and null are tested before the other kinds, and whatever matches
// none of them is called a number.
std::string kind_of_value(CScriptVar* value) {
  if (!value || value->isUndefined()) return "undefined";
  if (value->isNull()) return "null";
  if (value->isString()) return "a string";
  if (value->isFunction()) return "a function";
  if (value->isArray()) return "an array";
  if (value->isObject()) return "an object";
  return "a number";
}

// Empty when the handle lies in 0..count-1. For example, count 3 and handle 5 give "5 is not" plus
// the article and noun, then "(there are 3: 0 to 2)".
std::string handle_problem(CScriptVar* scope, const char* name, const HandleKind& kind, int count) {
  CScriptVar* value = arg_value(scope, name);
  if (!value || value->isUndefined())
    return std::string(name) + " is undefined: it must be " + kind.article + " " + kind.noun +
           " handle";
  // null counts as a number to the interpreter (it reads 0); here it is no handle.
  if (!value->isNumeric() || value->isNull())
    return kind_of_value(value) + " is not " + kind.article + " " + kind.noun + " handle";
  const int handle = value->getInt();
  if (handle >= 0 && handle < count) return "";
  std::string why = std::to_string(handle) + " is not " + kind.article + " " + kind.noun + " (";
  const std::string failed = std::string("a failed ") + kind.failed_load + " gives " +
                             std::to_string(kind.failure_value);
  // A failure value inside the range has already returned empty at the check above; outside it,
  // only the failed-load note is given.
  if (handle == kind.failure_value) return why + failed + ")";
  if (count <= 0) why += "there are none yet";
  else if (count == 1) why += "there is 1: 0";
  else why += "there are " + std::to_string(count) + ": 0 to " + std::to_string(count - 1);
  // Any other negative handle gets the range and the failed-load note both.
  if (handle < 0) why += "; " + failed;
  return why + ")";
}

std::string number_problem(CScriptVar* scope, const char* name) {
  CScriptVar* value = arg_value(scope, name);
  // null is rejected here even though the interpreter treats it as numeric.
  if (value && value->isNumeric() && !value->isNull()) return "";
  if (!value || value->isUndefined())
    return std::string(name) + " is undefined: it must be a number";
  return std::string(name) + " must be a number, not " + kind_of_value(value);
}

std::string vector_problem(CScriptVar* scope, const char* name) {
  CScriptVar* value = arg_value(scope, name);
  // Each of the three elements must be a non-null number, whereas read_float3 would quietly read a
  // bad one as 0.
  bool fine = value && value->isArray() && value->getArrayLength() == 3;
  for (int i = 0; fine && i < 3; ++i) {
    CScriptVarLink* l = value->findChild(std::to_string(i));
    fine = l && l->var->isNumeric() && !l->var->isNull();
  }
  if (fine) return "";
  if (!value || value->isUndefined())
    return std::string(name) + " is undefined: it must be an array of 3 numbers";
  return std::string(name) + " must be an array of 3 numbers";
}

// Every reason is built before the call, but only the first non-empty one is reported; true tells
// the native a problem was reported.
bool complain_first(CScriptVar* scope, std::initializer_list<std::string> reasons) {
  for (const std::string& r : reasons) {
    if (!r.empty()) {
      complain(scope, r);
      return true;
    }
  }
  return false;
}

std::string number_text(float value) {
  char buf[32];
#if defined(__EMSCRIPTEN__)
  // The web build's standard library has no float to_chars: the fewest significant
  // digits that read back as the same float (the same text but for the rare number
  // where to_chars would pick the other of fixed and exponent notation).
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value));
    // The loop stops at the first digit count whose text reads back as the same float; for NaN
    // (value != value) it stops after one digit.
    if (std::strtof(buf, nullptr) == value || value != value) break;
  }
  return buf;
#else
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
#endif
}

std::string vector_text(Float3 v) {
  return "[" + number_text(v.x) + ", " + number_text(v.y) + ", " + number_text(v.z) + "]";
}

void return_int(CScriptVar* scope, int32_t value) { scope->getReturnVar()->setInt(value); }
void return_double(CScriptVar* scope, double value) { scope->getReturnVar()->setDouble(value); }
void return_string(CScriptVar* scope, const std::string& value) {
  scope->getReturnVar()->setString(value);
}

// NaN and values whose truncation does not fit in int32 give INT32_MIN. For example, 3.7 gives 3,
// -3.7 gives -3, and -2147483648.5 truncates to INT32_MIN itself.
int32_t truncate_to_int(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace bw
