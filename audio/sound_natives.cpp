// The Sound natives: thin wrappers over the sound table and the mixer's requests.
#include "audio/sound.h"
#include "data/datastore.h"
#include "script/binding.h"

namespace bw {

namespace {

SoundModule& module_of(void* userdata) { return *static_cast<SoundModule*>(userdata); }

void sound_load(CScriptVar* scope, void* userdata) {
  SoundModule& mod = module_of(userdata);
  const std::string name = arg_string(scope, "name");
  std::string why, surprise;
  const std::int32_t handle = mod.store ? mod.load(*mod.store, name, &why, &surprise) : 0;
  if (handle == 0 && !why.empty()) complain(scope, why);
  if (handle != 0 && !surprise.empty()) complain(scope, surprise);
  return_int(scope, handle);
}

// Handle 0 is the silent sound (what a failed Sound.load gives): playing it fades
// the music out, which is a use, not a mistake.
constexpr HandleKind kSoundKind{"sound", "a", "Sound.load", 0};

std::string sound_problem(CScriptVar* scope, const SoundModule& mod) {
  return handle_problem(scope, "snd", kSoundKind, static_cast<int>(mod.sound_count()));
}

void sound_play(CScriptVar* scope, void* userdata) {
  SoundModule& mod = module_of(userdata);
  complain_first(scope, {sound_problem(scope, mod)});
  mod.play(arg_int(scope, "snd"));
}

void sound_play_vol(CScriptVar* scope, void* userdata) {
  SoundModule& mod = module_of(userdata);
  const std::int32_t snd = arg_int(scope, "snd");
  const double vol = arg_double(scope, "vol");
  complain_first(scope, {sound_problem(scope, mod), number_problem(scope, "vol")});
  mod.play_vol(snd, vol);
}

constexpr NativeEntry kSoundNatives[] = {
    {"function Sound.load(name)", sound_load},
    {"function Sound.play(snd)", sound_play},
    {"function Sound.play_vol(snd,vol)", sound_play_vol},
};

}  // namespace

NativeTable sound_native_table() { return kSoundNatives; }

void register_sound_natives(CTinyJS& js, SoundModule& mod) { js.addNatives(kSoundNatives, &mod); }

}  // namespace bw
