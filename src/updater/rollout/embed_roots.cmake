# Writes OUT, a C++ source holding the PEM file INPUT (its comment lines
# included, which the TLS library skips) as one text: builtin_roots_pem().
file(READ ${INPUT} pem)
# Raw string pieces stay well below compiler limits on literal length.
string(LENGTH "${pem}" len)
set(body "")
set(pos 0)
while(pos LESS len)
  string(SUBSTRING "${pem}" ${pos} 8000 piece)
  string(APPEND body "    R\"pem(${piece})pem\"\n")
  math(EXPR pos "${pos} + 8000")
endwhile()
file(WRITE ${OUT}.tmp "// Generated from ${INPUT}; do not edit.\n#include \"updater/rollout/builtin_roots.h\"\n\nnamespace zorv_pellux_client_updater::rollout {\n\nstd::string_view builtin_roots_pem() {\n  static constexpr char kPem[] =\n${body};\n  return {kPem, sizeof kPem - 1};\n}\n\n}  // namespace zorv_pellux_client_updater::rollout\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
