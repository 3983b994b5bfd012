-- Creates an Ardour session with one MIDI track per plug-in, each with the
-- plug-in as its instrument, and saves it. Run by ardour_session.py with
-- ardour7-lua; it passes what to make in the environment:
--   SESSION_DIR, SESSION_NAME, SESSION_RATE
--   SESSION_TRACKS  "NAME=URI;NAME=URI;..."
--   SESSION_BUSES   "NAME=URI;...": plug-ins that play no notes (generators),
--                   each the first processor of an audio bus
--   SESSION_PLUGIN_TYPE  "LV2" (URI: the plug-in's URI) or "VST3" (URI: its
--                   name), default LV2
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no Dummy backend (ARDOUR_BACKEND_PATH)")
local dir, name = os.getenv("SESSION_DIR"), os.getenv("SESSION_NAME")
local rate = math.tointeger(tonumber(os.getenv("SESSION_RATE")))
local kind = os.getenv("SESSION_PLUGIN_TYPE") or "LV2"
local plugin_type = kind == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local session = create_session(dir, name, rate)
assert(session, "cannot create the session in " .. dir)

for track_name, uri in (os.getenv("SESSION_TRACKS") or ""):gmatch("([^=;]+)=([^;]+)") do
  local plugin = ARDOUR.LuaAPI.new_plugin_info(uri, plugin_type)
  assert(not plugin:isnil(), "Ardour does not find the " .. kind .. " plug-in " .. uri)
  local tracks = session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                        ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, plugin, nil, nil, 1,
                                        track_name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true,
                                        false)
  assert(tracks:size() == 1, "cannot add the track " .. track_name)
  print("session: track " .. tracks:front():name() .. " plays " .. uri)
end

for bus_name, uri in (os.getenv("SESSION_BUSES") or ""):gmatch("([^=;]+)=([^;]+)") do
  local buses = session:new_audio_route(2, 2, nil, 1, bus_name, ARDOUR.PresentationInfo.Flag.AudioBus,
                                        ARDOUR.PresentationInfo.max_order)
  assert(buses:size() == 1, "cannot add the bus " .. bus_name)
  local plugin = ARDOUR.LuaAPI.new_plugin(session, uri, plugin_type, "")
  assert(not plugin:isnil(), "Ardour does not find the " .. kind .. " plug-in " .. uri)
  assert(buses:front():add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add " .. uri .. " to " .. bus_name)
  print("session: bus " .. bus_name .. " plays " .. uri)
end

-- Ardour connects new routes' outputs (to the master bus) in a thread of its
-- own; the session is saved once every route's output is connected (else a busy machine saves,
-- and then exports, routes that reach nothing).
local master_in = session:master_out():input():nth(0):name()
local waited = 0
local function unconnected()
  for route in session:get_routes():iter() do
    if not route:is_master() and not route:is_monitor() and not route:is_auditioner()
        and not route:output():nth(0):connected_to(master_in) then
      return route:name()
    end
  end
  return nil
end
while unconnected() and waited < 200 do
  ARDOUR.LuaAPI.usleep(50000)
  waited = waited + 1
end
assert(not unconnected(), "Ardour did not connect the output of " .. tostring(unconnected()))

session:save_state("", false, false, false, false, false)
close_session()
print("session: saved")
quit()
