# Sanitizer flags apply to everything built in this tree (program, tests, tools).
if(ZORVIK_SANITIZE AND ZORVIK_TSAN)
  message(FATAL_ERROR "ZORVIK_SANITIZE and ZORVIK_TSAN cannot be combined")
endif()
if(ZORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZORVIK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Designated initialisers that leave members to their defaults are how several tests
# describe fixtures; g++ 12 warns about those even when the member has a default.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# g++ 12 at -O2 reports a false -Wrestrict inside std::string's operator+ (a known
# compiler fault for "text" + std::string); it says nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
