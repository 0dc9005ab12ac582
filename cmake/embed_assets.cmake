# cmake -P script: compresses every file under DIST into OUT/br/ and writes
# OUT/NAME.S (one .incbin per file), OUT/NAME.cpp (the key table) and OUT/NAME.hpp.
cmake_minimum_required(VERSION 3.25)

function(write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

set(header "#pragma once
// Generated: the page files embedded in the program, Brotli-compressed.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace vostrel {
// Keys are \"/\" + the path of the file relative to the page's build folder.
std::map<std::string, std::span<const std::uint8_t>, std::less<>> embedded_page_files();
// The folder that was embedded.
inline constexpr const char* embedded_page_dir = \"${DIST}\";
}  // namespace vostrel
")
write_if_changed(${OUT}/${NAME}.hpp "${header}")
if(HEADER_ONLY)
  return()
endif()

set(files "")
if(IS_DIRECTORY ${DIST})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIST} ${DIST}/*)
  list(SORT files)
else()
  message(WARNING "The page folder ${DIST} does not exist: the program embeds no page")
endif()

file(MAKE_DIRECTORY ${OUT}/br)
set(asm "// Generated. One symbol per embedded page file.\n\t.section .rodata\n")
set(table "")
set(decls "")
set(i 0)
set(kept "")
foreach(rel IN LISTS files)
  if(rel MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "Cannot embed ${rel}: its name holds a quote, backslash or newline")
  endif()
  set(src ${DIST}/${rel})
  string(MAKE_C_IDENTIFIER "${rel}" id)
  set(br ${OUT}/br/${i}_${id}.br)
  list(APPEND kept ${br})
  # Recompress only when the source is newer than its compressed copy.
  if(NOT EXISTS ${br} OR ${src} IS_NEWER_THAN ${br})
    execute_process(COMMAND ${BROTLI} --quality=11 --force --output=${br}.tmp ${src}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "brotli failed on ${src}")
    endif()
    file(RENAME ${br}.tmp ${br})
  endif()
  file(SHA256 ${br} digest)
  file(SIZE ${br} size)
  set(sym "vostrel_page_${i}")
  # The digest makes the assembly change whenever an included file does.
  string(APPEND asm "\t.balign 16\n\t.globl ${sym}\n${sym}:\n\t// sha256 ${digest}\n\t.incbin \"${br}\"\n")
  string(APPEND decls "extern \"C\" const std::uint8_t ${sym}[];\n")
  string(APPEND table "        {\"/${rel}\", {${sym}, ${size}u}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

# Drop compressed copies of files that are gone from the folder.
file(GLOB old_br ${OUT}/br/*.br)
foreach(f IN LISTS old_br)
  if(NOT f IN_LIST kept)
    file(REMOVE ${f})
  endif()
endforeach()

set(cpp "// Generated.
#include \"${NAME}.hpp\"

${decls}
namespace vostrel {
std::map<std::string, std::span<const std::uint8_t>, std::less<>> embedded_page_files() {
    return {
${table}    };
}
}  // namespace vostrel
")
write_if_changed(${OUT}/${NAME}.S "${asm}")
write_if_changed(${OUT}/${NAME}.cpp "${cpp}")
