# nlohmann/json in the Windows build: the headers, as cmake/Windows.cmake staged them.
set(nlohmann_json_FOUND TRUE)
