# Where `cmake --install` and the Debian package (scripts/package) put the
# system below the prefix:
#   bin/               the programs
#   lib/harvox3/       the shared libraries of the programs, the driver
#                      library libTolvane.so with the modules it loads
#                      (WtsApi32, cfgmgr32), the client plug-in and the
#                      FreeImage link libKVFreeImage_1.so
#   share/doc/harvox3/ README.md and docs/
# Test equipment (padsim, padprobe, padimg, the simulated pad modules, the
# test modules and programs) is never installed.
#
# Run paths: a program finds its libraries in $ORIGIN/../lib/harvox3 (an
# installed tree) or beside it ($ORIGIN, the build tree), a library the
# others beside it ($ORIGIN). The installed targets are built with these
# run paths, so that installing copies them unchanged: a path that install
# rewrites is padded in the build tree with empty entries, which the loader
# takes for the current directory. Modules loaded by name at run time (the
# pad modules, FreeImage) are looked for beside the module library,
# libplatform_modules.so (platform/README.md, dynamic modules).
set(HARVOX_INSTALL_LIBDIR lib/harvox3)
set(HARVOX_INSTALL_DOCDIR share/doc/harvox3)

# Everything that is installed: what a tree must build before it installs
# or packages, and no more (scripts/package builds only this).
add_custom_target(harvox_installed)

# harvox_install_program(<target>...): into bin/.
function(harvox_install_program)
  install(TARGETS ${ARGN} RUNTIME DESTINATION bin)
  set_target_properties(${ARGN} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                        INSTALL_RPATH "$ORIGIN/../${HARVOX_INSTALL_LIBDIR}:$ORIGIN")
  add_dependencies(harvox_installed ${ARGN})
endfunction()

# harvox_install_library(<target>...): a shared library or a module, into
# lib/harvox3/.
function(harvox_install_library)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${HARVOX_INSTALL_LIBDIR})
  set_target_properties(${ARGN} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  add_dependencies(harvox_installed ${ARGN})
endfunction()

# harvox_install_link(<name> <target file> [<folder>]): the link
# <folder>/<name> (folder below the prefix, lib/harvox3 unless given) to the
# target file; relative when the file lies below the prefix (the package's
# /usr), so that the package's link stays inside it.
function(harvox_install_link name target)
  set(at ${HARVOX_INSTALL_LIBDIR})
  if(ARGC GREATER 2)
    set(at ${ARGV2})
  endif()
  install(CODE "
    set(folder \"\${CMAKE_INSTALL_PREFIX}/${at}\")
    set(target \"${target}\")
    string(FIND \"\${target}\" \"\${CMAKE_INSTALL_PREFIX}/\" below)
    if(below EQUAL 0)
      file(RELATIVE_PATH target \"\${folder}\" \"\${target}\")
    endif()
    message(STATUS \"Installing: \$ENV{DESTDIR}\${folder}/${name} -> \${target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${folder}\")
    file(CREATE_LINK \"\${target}\" \"\$ENV{DESTDIR}\${folder}/${name}\" SYMBOLIC)
  ")
endfunction()
