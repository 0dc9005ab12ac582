# vostrel_add_windows_resources(<target>): compiles vostrel.rc (version,
# icon and manifest) into <target>. Only meaningful when building for Windows.

function(vostrel_add_windows_resources target)
  if(NOT WIN32 OR NOT TARGET ${target})
    return()
  endif()
  # Safe to call twice (directly and through this folder's CMakeLists.txt).
  get_target_property(done ${target} VOSTREL_WINDOWS_RESOURCES)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY VOSTREL_WINDOWS_RESOURCES ON)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(rc ${dir}/vostrel.rc)
  target_sources(${target} PRIVATE ${rc})
  # The script names its files relative to its own folder.
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES ${dir})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
    ${dir}/vostrel.exe.manifest ${dir}/../icons/icon.ico)
  if(MSVC)
    # The script embeds its own manifest; a linker-made one would clash with it.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
