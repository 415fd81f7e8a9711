# The test stand-in of the AWS interface library, built as kvaws.so in a
# directory of its own (the tests point the library search at it, or put it
# on LD_LIBRARY_PATH for a program they run).
if(NOT TARGET kvaws_stub)
  add_library(kvaws_stub MODULE ${CMAKE_CURRENT_LIST_DIR}/../support/aws_stub/aws_stub.cpp)
  set_target_properties(kvaws_stub PROPERTIES PREFIX "" OUTPUT_NAME kvaws
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/aws_stub)
endif()
add_dependencies(test_${folder} kvaws_stub)
target_compile_definitions(test_${folder} PRIVATE KV_AWS_STUB_DIR="${CMAKE_BINARY_DIR}/aws_stub")
