target_sources(${TESSERA_TEST_TARGET_netplay_match} PRIVATE ${dir}/netplay_fake_layer.cpp)
