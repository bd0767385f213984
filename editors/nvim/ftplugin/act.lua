-- An action source: its lines' roles and findings come from vkctool lsp.
require("vkctool_lsp").attach(vim.api.nvim_get_current_buf())
