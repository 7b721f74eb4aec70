# The controller card's netplay title asks the test netplay layer.
target_sources(${TESSERA_TEST_TARGET_launcher_screens} PRIVATE ${PROJECT_SOURCE_DIR}/tests/launcher/ui/netplay/netplay_fake_layer.cpp)
