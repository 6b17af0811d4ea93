# The portable program copy ("cmake --build <dir> --target portable_bundle"): the program finds its
# libraries in "lib" beside it (an RPATH, which plugins loaded later use too) and its plugins
# through qt.conf. In the build tree there is no "lib" and the system's libraries are used.
set_target_properties(quarnelwick PROPERTIES BUILD_RPATH "$ORIGIN/lib" INSTALL_RPATH "$ORIGIN/lib")
target_link_options(quarnelwick PRIVATE "LINKER:--disable-new-dtags")
add_custom_target(portable_bundle
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-bundle.sh $<TARGET_FILE:quarnelwick> ${CMAKE_BINARY_DIR}/portable-bundle
  DEPENDS quarnelwick
  COMMENT "Making the portable program copy"
  VERBATIM)
