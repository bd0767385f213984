-- vkctool lsp in Neovim, headless, with editors/nvim alone: run by
-- tests/vkc_lsp_nvim.sh in a directory holding S.ACT. Writes one line per
-- failed expectation to result.txt, or "ok".
local vkctool, plugin = os.getenv("VKCTOOL"), os.getenv("PLUGIN")
vim.opt.runtimepath:append(plugin)
vim.g.vkctool_cmd = { vkctool, "lsp" }
-- With --clean, detection is on before the plugin joins the runtime path.
vim.cmd("filetype off")
vim.cmd("filetype plugin on")
vim.cmd("edit S.ACT")
local buf = vim.api.nvim_get_current_buf()
local failures = {}
local function fail(s) table.insert(failures, s) end

local function shown()
  local out = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    local code = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code) or ""
    table.insert(out, string.format("%d %d %s %s", d.lnum + 1, d.col + 1, code, d.severity == 1 and "error" or "warning"))
  end
  table.sort(out)
  return out
end

local function checked(path)
  local report = vim.fn.json_decode(vim.fn.system({ vkctool, "check", "--json", path }))
  local out = {}
  for _, f in ipairs(report.files[1].findings) do
    table.insert(out, string.format("%d %d %s %s", math.max(f.line, 1), math.max(f.column, 1), f.code, f.severity))
  end
  table.sort(out)
  return out
end

if not vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then fail("no diagnostics") end
local want, got = table.concat(checked("S.ACT"), "\n"), table.concat(shown(), "\n")
if want ~= got then fail("diagnostics:\n" .. got .. "\ncheck --json:\n" .. want) end

local function request(method, params)
  params.textDocument = { uri = vim.uri_from_bufnr(buf) }
  local r = vim.lsp.buf_request_sync(buf, method, params, 5000)
  for _, v in pairs(r or {}) do return v.result end
end

-- Hover and semantic tokens on the damaged action (line 14, its verb).
local hover = request("textDocument/hover", { position = { line = 13, character = 0 } })
if not hover or not hover.contents.value:find('cut from "nods at you."', 1, true) then
  fail("hover: " .. vim.inspect(hover))
end
local tokens = request("textDocument/semanticTokens/range",
  { range = { start = { line = 13, character = 0 }, ["end"] = { line = 13, character = 20 } } })
if not tokens or #tokens.data ~= 10 then fail("tokens: " .. vim.inspect(tokens)) end

-- An edit that mends line 2 takes its diagnostic away.
vim.api.nvim_buf_set_lines(buf, 1, 2, true, { "10" })
local function has(code)
  for _, line in ipairs(shown()) do
    if line:find(" " .. code .. " ", 1, true) then return true end
  end
  return false
end
if not vim.wait(10000, function() return not has("not-a-number") end, 20) then fail("not-a-number stays") end

-- The missing final LF is a consequence of the last group cut short, and
-- offers no quick fix; a verb too long in the first action is a fault of its
-- own: its quick fix, applied through the editor.
local function fixes(line)
  return request("textDocument/codeAction", {
    range = { start = { line = line, character = 0 }, ["end"] = { line = line, character = 0 } },
    context = { diagnostics = {} },
  }) or {}
end
local last = fixes(vim.api.nvim_buf_line_count(buf) - 1)
if #last ~= 0 then fail("a quick fix for a consequence: " .. vim.inspect(last)) end
vim.api.nvim_buf_set_lines(buf, 6, 7, true, { "wave at everyone" })
if not vim.wait(10000, function() return has("long-verb") end, 20) then fail("no long-verb") end
local applied = false
for _, a in ipairs(fixes(6)) do
  if a.diagnostics[1].code == "long-verb" then
    vim.lsp.util.apply_workspace_edit(a.edit, "utf-16")
    applied = true
  end
end
if not applied then fail("no quick fix for long-verb") end
vim.cmd("write! FIXED.ACT")
for _, line in ipairs(checked("FIXED.ACT")) do
  if line:find("long-verb", 1, true) then fail("FIXED.ACT: " .. line) end
end

vim.fn.writefile(#failures == 0 and { "ok" } or vim.split(table.concat(failures, "\n"), "\n"), "result.txt")
vim.cmd("qa!")
