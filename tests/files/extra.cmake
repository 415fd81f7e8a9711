# Two stand-in record-compression libraries beside the test program, where a
# plug-in named by its base name is looked for first: kvcmptest.so with the
# eight entry points and kvcmpnoexp.so lacking ExpActn.
if(NOT TARGET kvcmptest_plugin)
  set(plugin_source ${CMAKE_CURRENT_LIST_DIR}/../support/cmprec_plugin/cmprec_plugin.cpp)
  add_library(kvcmptest_plugin MODULE ${plugin_source})
  target_include_directories(kvcmptest_plugin PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(kvcmptest_plugin PROPERTIES PREFIX "" OUTPUT_NAME kvcmptest
                        LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:test_${folder}>)
  add_library(kvcmpnoexp_plugin MODULE ${plugin_source})
  target_include_directories(kvcmpnoexp_plugin PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kvcmpnoexp_plugin PRIVATE CMPREC_PLUGIN_NO_EXPACTN)
  set_target_properties(kvcmpnoexp_plugin PROPERTIES PREFIX "" OUTPUT_NAME kvcmpnoexp
                        LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:test_${folder}>)
endif()
add_dependencies(test_${folder} kvcmptest_plugin kvcmpnoexp_plugin)
