# The line driver of the reference checks and the check itself: a Python
# script feeds it seeded random operations and checks every answer with
# Python's decimal arithmetic. KV_REF_SEED and KV_REF_COUNT (cases per
# operation) come from the environment.
add_executable(kv_value_driver ${entry}/reference/value_driver.cpp)
target_link_libraries(kv_value_driver PRIVATE kvengine)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME expr_reference_values
           COMMAND ${Python3_EXECUTABLE} ${entry}/reference/check_values.py $<TARGET_FILE:kv_value_driver>)
endif()

# A program with the application's own callback-filter hooks: its strong
# definitions replace the engine's weak defaults at link time.
add_executable(test_expr_hooks ${entry}/hooks/app_hooks_test.cpp)
target_link_libraries(test_expr_hooks PRIVATE kvtestsupport GTest::gtest_main)
gtest_discover_tests(test_expr_hooks DISCOVERY_TIMEOUT 60)
