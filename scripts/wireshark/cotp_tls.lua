-- Hands TLS records inside COTP data frames to Wireshark's TLS dissector, so a
-- capture of the secured connection (vantrel-cli --pcap) is dissected and, with
-- its key log (FILE.keys as the TLS protocol's "(Pre)-Master-Secret log filename"),
-- decrypted. Use: wireshark -X lua_script:cotp_tls.lua, or copy it into the
-- personal Lua plugins folder.
local tls = Dissector.get("tls")

local function heuristic(tvb, pinfo, tree)
  if tvb:len() < 5 then return false end
  -- A TLS record: content type 20 to 23, then the version's first byte, 3.
  local content = tvb(0, 1):uint()
  if content < 0x14 or content > 0x17 or tvb(1, 1):uint() ~= 0x03 then return false end
  tls:call(tvb, pinfo, tree)
  return true
end

local proto = Proto("cotp_tls", "TLS inside COTP")
proto:register_heuristic("cotp", heuristic)
