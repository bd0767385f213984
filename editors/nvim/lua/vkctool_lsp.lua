-- vkctool lsp for Neovim (0.7 and later), with no other plugin: one server
-- for the whole session, attached to every action source. Settings:
--   vim.g.vkctool_cmd  the command (default { "vkctool", "lsp" })
local M = {}

local client_id = nil

function M.attach(bufnr)
  if client_id == nil or vim.lsp.get_client_by_id(client_id) == nil then
    client_id = vim.lsp.start_client({
      name = "vkctool",
      cmd = vim.g.vkctool_cmd or { "vkctool", "lsp" },
      root_dir = vim.fn.getcwd(),
      -- The server counts UTF-16 code units unless offered UTF-8.
      offset_encoding = "utf-16",
    })
  end
  if client_id then
    vim.lsp.buf_attach_client(bufnr, client_id)
  end
end

return M
