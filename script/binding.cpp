// Argument reading and results for natives.
#include "script/binding.h"

#include "data/report.h"

namespace bw {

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
  report(native_call_text(scope) + ": " + reason);
}

void return_int(CScriptVar* scope, int32_t value) { scope->getReturnVar()->setInt(value); }
void return_double(CScriptVar* scope, double value) { scope->getReturnVar()->setDouble(value); }
void return_string(CScriptVar* scope, const std::string& value) {
  scope->getReturnVar()->setString(value);
}

int32_t truncate_to_int(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace bw
