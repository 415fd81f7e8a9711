# The rebuild model keys its indexes with the ISAM model's key encoder.
target_sources(test_${folder} PRIVATE ${entry}/../isam/isam_model.cpp)
