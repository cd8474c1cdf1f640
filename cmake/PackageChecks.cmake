# Checks of the package as a whole, run with the other tests.
add_test(NAME package.install COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check.sh ${PROJECT_BINARY_DIR})
set_tests_properties(package.install PROPERTIES TIMEOUT 600)
add_test(NAME package.layers COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
