target_sources(${TESSERA_TEST_TARGET_netplay_pages} PRIVATE ${dir}/netplay_fake_layer.cpp)
