-- Loads the session ardour_session.py prepared and exports its whole range
-- through the master bus to a float WAV file, with the preset it wrote.
--   SESSION_DIR, SESSION_NAME, EXPORT_DIR, EXPORT_NAME, EXPORT_PRESET (its id)
--   EXPORT_END  the last sample of the range
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no Dummy backend (ARDOUR_BACKEND_PATH)")
local session = load_session(os.getenv("SESSION_DIR"), os.getenv("SESSION_NAME"))
assert(session, "cannot load the session")

-- The MIDI regions' notes, counted for the log. Each region is muted and
-- unmuted once: a playlist that changes is prepared for playback again, so
-- the export cannot start from a rendering of the playlist made before its
-- notes were read.
local notes = 0
for track in session:get_tracks():iter() do
  for region in track:to_track():playlist():region_list():iter() do
    local midi = region:to_midiregion()
    if not midi:isnil() then
      notes = notes + ARDOUR.LuaAPI.note_list(midi:model()):size()
      region:set_muted(true)
      region:set_muted(false)
    end
  end
end
print("export: " .. notes .. " notes in the regions")
ARDOUR.LuaAPI.usleep(200000)

local export = session:simple_export()
assert(export:set_preset(os.getenv("EXPORT_PRESET")), "no export preset " .. os.getenv("EXPORT_PRESET"))
export:set_name(os.getenv("EXPORT_NAME"))
export:set_folder(os.getenv("EXPORT_DIR"))
export:set_range(0, math.tointeger(tonumber(os.getenv("EXPORT_END"))))
assert(export:run_export(), "the export failed")
print("export: done")
close_session()
quit()
