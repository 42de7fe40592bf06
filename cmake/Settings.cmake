# Build settings: service addresses and identities with their real defaults.
# Tests never rely on these: the code that uses them takes them as arguments.
set(TALVEN_VERSION "0.1.0" CACHE STRING "Launcher version")
set(TALVEN_MAKER_ID "net.talven.launcher" CACHE STRING "Maker's application identifier")
set(TALVEN_PACK_URL_DEFAULT "https://pack.talven.net/pack.toml" CACHE STRING "Default address of pack.toml")
set(TALVEN_SERVER_HOST "play.talven.net" CACHE STRING "Game server host name")
set(TALVEN_MOJANG_META_URL "https://piston-meta.mojang.com" CACHE STRING
    "Scheme and host of Mojang's version metadata service")
set(TALVEN_ADOPTIUM_API_URL "https://api.adoptium.net" CACHE STRING
    "Scheme and host of the Adoptium assets service")
set(TALVEN_NEOFORGE_MAVEN_URL "https://maven.neoforged.net" CACHE STRING
    "Scheme and host of NeoForge's Maven repository")
# Bounds on what the pack host (or anything between) may send. A body held in memory: a pack
# description or metadata document, a service's JSON reply, and anything else (index.toml with every
# file of the pack, Java's archive, NeoForge's installer); a file streamed to disk (a mod, a resource
# pack). A transfer slower than the speed floor for the given seconds ends as broken off.
set(TALVEN_MAX_DOCUMENT_BYTES "16777216" CACHE STRING "Largest pack description, metadata or JSON reply (bytes)")
set(TALVEN_MAX_MEMORY_BYTES "536870912" CACHE STRING "Largest other body held in memory (bytes)")
set(TALVEN_MAX_DOWNLOAD_BYTES "8589934592" CACHE STRING "Largest file download (bytes)")
set(TALVEN_MIN_SPEED_BYTES "1024" CACHE STRING "Speed floor of a transfer (bytes per second)")
set(TALVEN_MIN_SPEED_SECONDS "60" CACHE STRING "How long a transfer may stay below the speed floor")
# Authorities (a PEM file) that the launcher's HTTPS clients trust in place of the system's store;
# empty: the system's store. Builds against a world of their own (the demo, the end-to-end test) set it.
set(TALVEN_CA_FILE "" CACHE FILEPATH "PEM file of the authorities to trust instead of the system's")
# Base64 of the maker's minisign public-key file (comment line and key line), 152 characters.
set(TALVEN_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDMxNTU0RTQ1NEM1NjQxNTQKUldSVVFWWk1SVTVWTVg3VmNGZjErSHhFUFhFU2c4U2VxcFliV2RqNkpNbGRNNnR3d3owK2U3UVYK"
    CACHE STRING "Verifying key of the launcher's update packages")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
add_library(talven_build_settings INTERFACE)
target_include_directories(talven_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
