# Debian's hardening of the program and everything it links: position-independent code and
# executables (PIE, so the program's address is random), the relocations made read-only and every
# symbol bound at start (-z relro -z now), checked variants of the string and memory functions
# where the compiler knows an object's size (_FORTIFY_SOURCE=2, which needs optimisation), and a
# canary in every function with a local array or address-taken local (-fstack-protector-strong).
# The sanitizer and fuzz builds leave out the checked functions: AddressSanitizer intercepts the
# plain ones and would miss what the checked variants do; the other flags hold in every build.
# Every object is compiled alike (-fPIE, also in the static libraries, which only programs link):
# a precompiled header is reused only by objects compiled with the same setting as its own.
add_compile_options(-fPIE -fstack-protector-strong)
add_link_options(-Wl,-z,relro -Wl,-z,now "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
if(NOT CINDERVOX_SANITIZE AND NOT CINDERVOX_TSAN AND NOT CINDERVOX_FUZZ)
  # A compiler that defines the macro already (some do by default) gets our level without a
  # redefinition warning; an unoptimised build gets none (glibc warns there and checks nothing).
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
