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

# Two stand-in tokenizer libraries: kvtok.so with the four entry points and
# kvtoknoend.so lacking Tokenizer_end.
if(NOT TARGET kvtok_stub)
  add_library(kvtok_stub MODULE ${CMAKE_CURRENT_LIST_DIR}/../support/tokenizer_stub/tokenizer_stub.cpp)
  set_target_properties(kvtok_stub PROPERTIES PREFIX "" OUTPUT_NAME kvtok
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tokenizer_stub)
  add_library(kvtoknoend_stub MODULE ${CMAKE_CURRENT_LIST_DIR}/../support/tokenizer_stub/tokenizer_stub.cpp)
  target_compile_definitions(kvtoknoend_stub PRIVATE TOKENIZER_STUB_NO_END)
  set_target_properties(kvtoknoend_stub PROPERTIES PREFIX "" OUTPUT_NAME kvtoknoend
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tokenizer_stub)
endif()
add_dependencies(test_${folder} kvtok_stub kvtoknoend_stub)
target_compile_definitions(test_${folder} PRIVATE KV_TOKENIZER_STUB_DIR="${CMAKE_BINARY_DIR}/tokenizer_stub")

# The stemmer against NLTK's Porter stemmer over a word list: the driver
# stems each line of its input through the Porter tokenizer.
add_executable(kv_porter_driver ${entry}/reference/porter_driver.cpp)
target_link_libraries(kv_porter_driver PRIVATE kvengine)
if(Python3_Interpreter_FOUND)
  add_test(NAME expr_reference_porter
           COMMAND ${Python3_EXECUTABLE} ${entry}/reference/check_porter.py $<TARGET_FILE:kv_porter_driver>)
  set_tests_properties(expr_reference_porter PROPERTIES SKIP_RETURN_CODE 77)
endif()

# A program with the application's own callback-filter hooks: its strong
# definitions replace the engine's weak defaults at link time.
add_executable(test_expr_hooks ${entry}/hooks/app_hooks_test.cpp)
target_link_libraries(test_expr_hooks PRIVATE kvtestsupport GTest::gtest_main)
kv_add_test_shards(test_expr_hooks)
