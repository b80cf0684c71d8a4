// How every native reads its arguments and gives its result. Only this layer knows
// the interpreter's conventions; the families' natives go through it, so that every
// argument of the same kind is read the same way.
//
// Conventions:
// - A native is a plain callback `void (CScriptVar* scope, void* userdata)`. userdata
//   is the family's module (which holds the DataStore pointer when the family loads
//   files), or null; the core natives get the DataStore itself.
// - Each argument is read once, by its parameter name, and converted: integers for
//   handles, coordinates, counts and flags (doubles truncate toward zero, strings and
//   everything else read 0), doubles for real numbers, strings for names and text,
//   read_float3 for vectors.
// - Natives never raise script errors and never modify their arguments in place
//   (plain values are shared with the caller's variables). A native that fails says
//   so through its result, and says why on stderr with complain(): every failed
//   load, and every call ignored because of a bad argument (a handle that is not
//   one, a vector of the wrong length). A load that succeeds but will surprise says
//   so with complain() too.
// - Script errors travel only as CScriptException, thrown and caught by value, and
//   are caught only by start-up around the run of main.js; an error inside a data
//   file run by a native passes through that native unchanged.
// - Each family registers its natives from one table of NativeEntry rows (declaration
//   and callback) with CTinyJS::addNatives, and hands the table out for the unit test
//   that checks every declaration.
#pragma once

#include <cstdint>
#include <string>

#include "js/tinyjs.h"
#include "mesh/float3.h"

namespace bw {

// ---- Arguments ----------------------------------------------------------------------

// The argument bound to parameter `name` (an undefined value if the call had none).
CScriptVar* arg_value(CScriptVar* scope, const char* name);
int32_t arg_int(CScriptVar* scope, const char* name);
double arg_double(CScriptVar* scope, const char* name);
float arg_float(CScriptVar* scope, const char* name);  // the double, rounded to the nearest float
std::string arg_string(CScriptVar* scope, const char* name);
Float3 arg_float3(CScriptVar* scope, const char* name);
// The receiver of a member call ("this"); an undefined value for a plain call.
CScriptVar* arg_this(CScriptVar* scope);

// An array of exactly three elements read with getDouble and rounded to floats; a
// missing element inside that length reads 0. Anything else (null included) is (0,0,0).
Float3 read_float3(CScriptVar* value);

// Members of a script object; a missing member (or a null object) reads as 0, 0.0,
// "" or (0,0,0). Nothing is created.
CScriptVar* member_value(CScriptVar* object, const char* name);  // null when missing
int32_t member_int(CScriptVar* object, const char* name);
double member_double(CScriptVar* object, const char* name);
std::string member_string(CScriptVar* object, const char* name);
Float3 member_float3(CScriptVar* object, const char* name);

// ---- Reasons ------------------------------------------------------------------------

// Says on stderr (through the reporter, once per distinct line) why this call failed
// or was ignored: "<call as the script made it>: <reason>", for example
// `Image.load("checkr.ppm"): no such file in the demo data (did you mean "checker.ppm"?)`.
void complain(CScriptVar* scope, const std::string& reason);

// ---- Results ------------------------------------------------------------------------

void return_int(CScriptVar* scope, int32_t value);
void return_double(CScriptVar* scope, double value);
void return_string(CScriptVar* scope, const std::string& value);

// double -> int the way script numbers become integers: toward zero; NaN and values
// outside the 32-bit range give INT32_MIN.
int32_t truncate_to_int(double value);

}  // namespace bw
