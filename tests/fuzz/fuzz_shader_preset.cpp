// libFuzzer target: a shader preset and the shader sources it names, with
// their "#include" lines. The input holds three files, split at "--8<--"
// lines: the preset "p.glslp", the shader "a.glsl" and "b.inc" (either of the
// latter may include the other or itself). No GL is needed to read them.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "host/shader_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (128u << 10)) return 0;
  std::vector<std::string> parts = fuzz_util::split_parts(data, size, 3);
  const std::string preset_path = fuzz_util::path("p.glslp");
  fuzz_util::write_file(preset_path, parts[0]);
  fuzz_util::write_file(fuzz_util::path("a.glsl"), parts[1]);
  fuzz_util::write_file(fuzz_util::path("b.inc"), parts[2]);
  GlslShader* preset = GlslShader_Parse(preset_path.c_str());
  GlslShader scratch;
  std::string source;
  GlslShader_ReadShaderFile(preset ? preset : &scratch, fuzz_util::path("a.glsl").c_str(), &source);
  if (preset) {
    for (size_t i = 1; i < preset->passes.size(); i++) {
      std::string pass_source;
      if (GlslShader_ReadShaderFile(preset, GlslResolvePath(preset, preset->passes[i].path.c_str()).c_str(),
                                    &pass_source)) {
        std::string version;
        const char* rest = nullptr;
        size_t rest_length = 0;
        GlslSplitVersion(pass_source.data(), pass_source.size(), &version, &rest, &rest_length);
      }
    }
    delete preset;
  }
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  const std::string two_pass =
      "shaders = 2\nshader0 = a.glsl\nfilter_linear0 = true\nscale_type0 = source\nscale0 = 2.0\n"
      "shader1 = b.inc\nscale_type1 = viewport\nwrap_mode1 = repeat\nframe_count_mod1 = 8\n"
      "textures = \"lut;noise\"\nlut = a.glsl\nlut_linear = true\nnoise = b.inc\n"
      "parameters = \"gamma;strength\"\ngamma = 2.2\nstrength = 0.5\n"
      "\n--8<--\n#version 130\n#pragma parameter gamma \"Gamma\" 2.2 1.0 3.0 0.1\n#include \"b.inc\"\n"
      "void main() {}\n\n--8<--\n// included\n#include \"b.inc\"\nuniform float strength;\n";
  emit("two_pass.txt", two_pass.data(), two_pass.size());
  const std::string one = "shaders = 1\nshader0 = a.glsl\n\n--8<--\nvoid main() {}\n\n--8<--\n";
  emit("one_pass.txt", one.data(), one.size());
}
