# Checks of the package as a whole, run with the other tests.
# The install check installs this build's library and links consumers against it: an
# instrumented library would need the sanitizer runtime in every consumer, and the check is
# about packaging, which the other configurations cover.
if(NOT VELUMOR_SANITIZE_ADDRESS)
  add_test(NAME package.install COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(package.install PROPERTIES TIMEOUT 600)
endif()
add_test(NAME package.layers COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
