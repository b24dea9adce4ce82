# cmake -DSOURCE=<JUCE tree> -DCOPY=<folder> -DBUILD=<pluginval's build folder> -P CopyJuce.cmake
# Copies the JUCE tree for pluginval alone and mends, in the copy, a use after free in JUCE 8's
# VST3 host run loop. The Linux event loop calls every callback that was ready when it polled;
# when one of them deletes the last plug-in instance, the run loop's shared Impl goes with it,
# and a plug-in descriptor's callback later in the same pass reads the freed handler map: pluginval
# then dies of SIGSEGV after its last test in about one run in fifty. The plug-in's own build and
# the project's test hosts keep the tree as it is.

# A build folder configured from another tree cannot be configured again from this one.
file(REMOVE_RECURSE "${COPY}" "${BUILD}")
file(MAKE_DIRECTORY "${BUILD}")
file(COPY "${SOURCE}/" DESTINATION "${COPY}")

file(GLOB_RECURSE host_sources "${COPY}/modules/*/juce_VST3PluginFormat.cpp")
list(LENGTH host_sources count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "CopyJuce: expected one juce_VST3PluginFormat.cpp in ${SOURCE}, found ${count}")
endif()

# file(READ) drops carriage returns; the file is written back with the line ends it had.
file(READ "${host_sources}" head LIMIT 4096 HEX)
string(FIND "${head}" "0d0a" crlf)
file(READ "${host_sources}" text)

set(callback_before [=[
                LinuxEventLoop::registerFdCallback (fd, [this] (int descriptor)
                {
                    for (auto* h : eventHandlerMap[descriptor])
                        h->onFDIsSet (descriptor);
]=])
set(callback_after [=[
                // A callback found ready in the same pass as the one that deleted this Impl still
                // runs: it must not reach the Impl.
                LinuxEventLoop::registerFdCallback (fd, [this, alive = std::weak_ptr<bool> (aliveFlag)] (int descriptor)
                {
                    if (alive.expired())
                        return true;

                    const auto iter = eventHandlerMap.find (descriptor);

                    if (iter != eventHandlerMap.end())
                        for (auto* h : iter->second)
                            h->onFDIsSet (descriptor);
]=])
set(member_before [=[
        std::list<TimerCaller> timerCallers;
    };
]=])
set(member_after [=[
        std::list<TimerCaller> timerCallers;
        std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);
    };
]=])

foreach(part callback member)
    string(FIND "${text}" "${${part}_before}" first)
    string(FIND "${text}" "${${part}_before}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "CopyJuce: the run loop in ${host_sources} is not the one this mends")
    endif()
    string(REPLACE "${${part}_before}" "${${part}_after}" text "${text}")
endforeach()

if(NOT crlf EQUAL -1)
    string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${host_sources}" "${text}")
