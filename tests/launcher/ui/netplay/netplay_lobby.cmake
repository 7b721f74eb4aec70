target_sources(${TESSERA_TEST_TARGET_netplay_lobby} PRIVATE ${dir}/netplay_fake_layer.cpp)
