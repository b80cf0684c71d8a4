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
#include <initializer_list>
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
// Calls of one native with the same reason form one group of the reporter: its first
// few distinct lines are shown, the rest counted.
void complain(CScriptVar* scope, const std::string& reason);

// What a handle argument must name: "an image", and what the family's failed load
// gives, so that a -1 from a failed load is recognised as such.
struct HandleKind {
  const char* noun;         // "image"
  const char* article;      // "an"
  const char* failed_load;  // "Image.load"
  int failure_value;        // what that load gives when it fails (-1 or 0)
};

// The reasons a native gives for ignoring its call, each "" when the argument is
// fine. Arguments are named by their parameter names.
//
// Why the argument `name` does not name one of `count` records (handles 0 to
// count - 1): a value that is not a number ("a string is not an image handle"), or
// a number outside the table ("99 is not an image (there are 3: 0 to 2)").
std::string handle_problem(CScriptVar* scope, const char* name, const HandleKind& kind, int count);
// Why the argument `name` is not a number (a string or an array reads as 0).
std::string number_problem(CScriptVar* scope, const char* name);
// Why the argument `name` is not an array of exactly three numbers (it reads as
// (0, 0, 0), or with a non-number element as 0 there).
std::string vector_problem(CScriptVar* scope, const char* name);
// "the string \"x\"", "an array", "undefined" ...: how a value that is not the
// wanted kind is named in a reason.
std::string kind_of_value(CScriptVar* value);

// Says the first non-empty reason with complain(); true when there was one.
bool complain_first(CScriptVar* scope, std::initializer_list<std::string> reasons);

// A float as the script would write it: the shortest text that reads back the same.
std::string number_text(float value);
// "[x, y, z]".
std::string vector_text(Float3 v);

// ---- Results ------------------------------------------------------------------------

void return_int(CScriptVar* scope, int32_t value);
void return_double(CScriptVar* scope, double value);
void return_string(CScriptVar* scope, const std::string& value);

// double -> int the way script numbers become integers: toward zero; NaN and values
// outside the 32-bit range give INT32_MIN.
int32_t truncate_to_int(double value);

}  // namespace bw
