"""What the scenarios click, found among the controls the window publishes on the accessibility bus
by role and visible name; and where the screenshots are sampled, in CSS pixels of the 1280 x 762
window (scale 1), worked out from the style sheet's fixed geometry and the page's markup. Text
lines take font size x 1.45."""

from desktop import hex_colour

WIDTH, HEIGHT = 1280, 762
LINE = 1.45

OK = hex_colour("#6FBF8F")
VINHO = hex_colour("#BC4553")
CINZA2 = hex_colour("#7E7E84")
LADO = hex_colour("#141416")
FUNDO = hex_colour("#0F0F10")
PRIMARY = hex_colour("#B24350")      # the middle of the primary button's gradient
AVISO = hex_colour("#2A1B1E")         # the message box, drawn over the foot of the list
SELECTED_LANGUAGE = (47, 47, 49)     # rgba(255,255,255,.09) over the box colour #1A1A1D
SELECTED_TAB = (35, 35, 37)          # rgba(255,255,255,.065) over the side bar colour #141416

# -- sign-in column: padding 70, logo 178 wide (view box 889 x 213.01), h1 62 + 34 x 1.1,
#    subtitle 10 + 15 x 1.45, then two fields (20 + label 12.5 x 1.45 + 7 + input 44), button 26 + 44.
_logo = 178 * 213.01 / 889
_sub_end = 70 + _logo + 62 + 34 * 1.1 + 10 + 15 * LINE
_label = 12.5 * LINE + 7
EMAIL_FIELD_CENTRE = (235, _sub_end + 20 + _label + 22)
SIGN_IN_BUTTON_LEFT = (80, _sub_end + 2 * (20 + _label + 44) + 26 + 22)   # inside the button, left of its label
SHOWCASE = (470, 0, WIDTH, HEIGHT)

# -- application frame: side bar 232 wide, padding 26, logo 150 wide, tabs from 26 + logo + 34,
#    38 high with 3 between.
_tabs_top = 26 + 150 * 213.01 / 889 + 34
TAB = {tab: (116, _tabs_top + i * 41 + 19) for i, tab in enumerate(("plugins", "conta", "ajustes"))}
BADGE_BOX = (172, _tabs_top + 5, 206, _tabs_top + 33)    # the badge sits at the right end of the first tab
SIDE_BAR_SAMPLE = (120, 400)

# -- content area from x 232, padding 30 40: header (h2 26 x 1.1, p 6 + 14 x 1.45), the header's
#    button 38 high at the bottom right, group headers (16 + 13 x 1.45 + 7 + 1) and rows of 54; the
#    message box (2 + 20 + 14 x 1.45) stands 16 above the window's foot, over the list's end.
CONTENT_LEFT, CONTENT_RIGHT = 272, 1240
_header_end = 30 + 26 * 1.1 + 6 + 14 * LINE
HEADER_BUTTON = (1214, _header_end - 19)
HEADER_BUTTON_EDGE = (1234, _header_end - 19)     # inside the button, right of its label
_aviso_height = 2 + 20 + 14 * LINE
_aviso_top = HEIGHT - 16 - _aviso_height
# Its bottom padding, at the left: a longer message grows the box upwards, and the buttons (and
# their focus rings) stand at the right.
AVISO_SAMPLE = (CONTENT_LEFT + 40, HEIGHT - 16 - 1 - 5)
AVISO_TEXT = (CONTENT_LEFT + 17, _aviso_top + 7, CONTENT_RIGHT - 17, _aviso_top + _aviso_height - 7)

GROUPS = (("brevaton", ("brevaton-master", "brevaton-dyneq", "brevaton-strip", "brevaton-comp")),
          ("tarvo", ("tarvo-vocal", "tarvo-comp", "tarvo-verb", "tarvo-delay")),
          ("yoln", ("yoln-rack",)))
PLUGINS = [plugin for _, members in GROUPS for plugin in members]

MARK_X = CONTENT_LEFT + 60 + 14 + 250 + 3.5           # thumbnail, name block, then the 7 x 7 mark


# -- a row's installation under way: a 3 px bar 3 below the name block (name 15 x 1.25, then the
#    description, whose line is 12.5 x 1.2 as drawn), filled from the left in the accent colour.
BAR_LEFT = CONTENT_LEFT + 60 + 14
BAR_WIDTH = 250
BAR_BELOW_CENTRE = (15 * 1.25 + 12.5 * 1.2) / 2 + 3
BAR_TRACK = (34, 34, 35)                              # rgba(255,255,255,.08) over the page background


def rows():
    """The vertical centre of each plug-in's row, and the first free line below the last row; the
    message box moves none of them."""
    y = _header_end
    centres = {}
    for _, members in GROUPS:
        y += 16 + 13 * LINE + 7 + 1
        for plugin in members:
            centres[plugin] = y + 26.5
            y += 54
    return centres, y


def settings_language_button(language):
    """The English button ends the switch at the right of the settings box's row (box border 1,
    row padding 22, switch border 1 and padding 2); the Portuguese one is left of it."""
    top = 30 + 26 * 1.1 + 22 + 1
    y = top + 38
    right = CONTENT_RIGHT - 1 - 22 - 1 - 2
    return (right - 12, y) if language == "en" else (right - 90, y)


# -- the controls, as the accessibility bus names them: each a test of one control
#    {"role", "name", "row"} (row: the name of the list item it is in). The page's visible texts, in
#    both languages, name them.
NAMES = {"brevaton-master": "Brevaton Master", "brevaton-dyneq": "Brevaton DynEQ", "brevaton-strip": "Brevaton Strip",
         "brevaton-comp": "Brevaton Comp", "tarvo-vocal": "Tarvo Vocal", "tarvo-comp": "Tarvo Comp",
         "tarvo-verb": "Tarvo Verb", "tarvo-delay": "Tarvo Delay", "yoln-rack": "Yoln Rack"}
TABS = {"plugins": ("Meus plugins", "My plugins"), "conta": ("Conta", "Account"),
        "ajustes": ("Configurações", "Settings")}
BUTTONS = ("push button", "toggle button")


def button(*names):
    """The button that reads one of `names`."""
    return lambda c: c["role"] in BUTTONS and c["name"] in names


def prefixed(*starts):
    """The button whose name begins with one of `starts`."""
    return lambda c: c["role"] in BUTTONS and c["name"].startswith(starts)


EMAIL_FIELD = lambda c: c["role"] == "entry"
PASSWORD_FIELD = lambda c: c["role"] == "password text"
SIGN_IN_BUTTON = button("Entrar", "Sign in")
UPDATE_ALL = button("Atualizar tudo", "Update all")
CHECK_FOR_UPDATES = button("Procurar atualizações", "Check for updates")
SIGN_OUT = button("Sair", "Sign out")
RETRY = prefixed("Tentar de novo", "Retry")


def tab(name):
    return button(*TABS[name])


def language_button(language):
    return button("English" if language == "en" else "Português")


def in_row(plugin, control):
    return lambda c: c["row"].startswith(NAMES[plugin] + " ") and control(c)


# An installed row's quieter controls beside its own button (Show in folder is behind More, where
# it is named too).
ROW_LINKS = ("Mostrar na pasta ", "Show in folder ", "Remover ", "Remove ", "Novidades ", "What's new ",
             "Mais para o ", "More for ")
MANUAL = ("Abrir manual ", "Open manual ")


def row_action(plugin):
    """The row's own button: Install, Update, or the installation's progress (an update waiting
    keeps the manual beside it: row_manual)."""
    return in_row(plugin, lambda c: c["role"] in BUTTONS
                  and not c["name"].startswith(("Cancelar", "Cancel ", "Pausar", "Pause ") + ROW_LINKS + MANUAL))


def row_manual(plugin):
    return in_row(plugin, prefixed(*MANUAL))


def row_cancel(plugin):
    return in_row(plugin, prefixed("Cancelar", "Cancel "))


def row_pause(plugin):
    return in_row(plugin, prefixed("Pausar", "Pause "))


def row_resume(plugin):
    return in_row(plugin, prefixed("Retomar", "Resume "))
