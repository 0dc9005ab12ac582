# Builds the page (optional) and embeds every file of its output folder,
# Brotli-compressed, into a static library through an assembler .incbin.
#
#   vostrel_embed_page(TARGET <lib> DIST <dir> [BUILD_PAGE ON|OFF] [PAGE_SOURCES files...])
#
# The library provides, in the generated header <TARGET>.hpp,
#   std::map<std::string, std::span<const std::uint8_t>, std::less<>> vostrel::embedded_page_files();
# with keys "/" + path relative to DIST.
set(VOSTREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)

function(vostrel_embed_page)
  cmake_parse_arguments(E "BUILD_PAGE" "TARGET;DIST;SOURCE_DIR" "PAGE_SOURCES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET})
  file(MAKE_DIRECTORY ${out})
  find_program(VOSTREL_BROTLI brotli REQUIRED)
  find_program(VOSTREL_FLOCK flock)
  set(lock "")
  if(VOSTREL_FLOCK)
    # Several build trees share one dist/: build and read it under one lock.
    set(lock ${VOSTREL_FLOCK} ${E_SOURCE_DIR})
  endif()

  set(page_stamp "")
  if(E_BUILD_PAGE)
    find_program(VOSTREL_NPM npm REQUIRED)
    set(page_stamp ${out}/page.stamp)
    add_custom_command(
      OUTPUT ${page_stamp}
      COMMAND ${lock} ${VOSTREL_NPM} run build
      COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
      WORKING_DIRECTORY ${E_SOURCE_DIR}
      DEPENDS ${E_PAGE_SOURCES}
      COMMENT "Building the page (npm run build)"
      VERBATIM USES_TERMINAL)
  endif()

  # Runs at every build: the names in dist/ change with the page's content.
  # The script rewrites its outputs only when something changed.
  add_custom_target(${E_TARGET}_generate
    COMMAND ${lock} ${CMAKE_COMMAND}
      -DDIST=${E_DIST} -DOUT=${out} -DNAME=${E_TARGET} -DBROTLI=${VOSTREL_BROTLI}
      -P ${VOSTREL_EMBED_SCRIPT}
    BYPRODUCTS ${out}/${E_TARGET}.S ${out}/${E_TARGET}.cpp ${out}/${E_TARGET}.hpp
    DEPENDS ${page_stamp} ${VOSTREL_EMBED_SCRIPT}
    COMMENT "Embedding the page from ${E_DIST}"
    VERBATIM)

  # The header must exist at configure time for anything that includes it.
  if(NOT EXISTS ${out}/${E_TARGET}.hpp)
    execute_process(COMMAND ${CMAKE_COMMAND}
      -DDIST=${E_DIST} -DOUT=${out} -DNAME=${E_TARGET} -DBROTLI=${VOSTREL_BROTLI} -DHEADER_ONLY=ON
      -P ${VOSTREL_EMBED_SCRIPT})
  endif()
  foreach(f ${E_TARGET}.S ${E_TARGET}.cpp)
    if(NOT EXISTS ${out}/${f})
      file(WRITE ${out}/${f} "")
    endif()
  endforeach()

  add_library(${E_TARGET} STATIC ${out}/${E_TARGET}.S ${out}/${E_TARGET}.cpp)
  set_source_files_properties(${out}/${E_TARGET}.S ${out}/${E_TARGET}.cpp PROPERTIES GENERATED TRUE)
  target_include_directories(${E_TARGET} PUBLIC ${out})
  add_dependencies(${E_TARGET} ${E_TARGET}_generate)
endfunction()
