# The portable program copy in <build>/portable-bundle, made with every build of the program users
# get (the sanitizer build makes it on request: "--target portable_bundle"): the program finds
# its libraries in "lib" beside it (an RPATH; the libraries and plugins get run paths of their own
# there) and its plugins through qt.conf. In the build tree there is no "lib" and the system's
# libraries are used; the study browser copies the bundle (it holds this very executable) when it
# writes a portable study.
set_target_properties(quarnelwick PROPERTIES BUILD_RPATH "$ORIGIN/lib")
target_link_options(quarnelwick PRIVATE "LINKER:--disable-new-dtags")
set(QW_BUNDLE_DIR ${CMAKE_BINARY_DIR}/portable-bundle)
add_custom_command(
  OUTPUT ${QW_BUNDLE_DIR}/quarnelwick.manifest
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-bundle.sh $<TARGET_FILE:quarnelwick> ${QW_BUNDLE_DIR}
  DEPENDS quarnelwick ${PROJECT_SOURCE_DIR}/scripts/make-bundle.sh
    # relay/ beside the program (tools/relay) goes into the copy too.
    ${PROJECT_SOURCE_DIR}/tools/relay/install.sh $<TARGET_FILE:kavrilon-relay> relay_folder
  COMMENT "Making the portable program copy"
  VERBATIM)
if(QW_SANITIZE)
  add_custom_target(portable_bundle DEPENDS ${QW_BUNDLE_DIR}/quarnelwick.manifest)
else()
  add_custom_target(portable_bundle ALL DEPENDS ${QW_BUNDLE_DIR}/quarnelwick.manifest)
endif()
