# keywright's run in the test process, for failures injected through the
# platform seam.
target_link_libraries(test_${folder} PRIVATE kvkeywright)
