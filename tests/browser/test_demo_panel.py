"""The demo's panel (data/demo/panels/demo.panel beside data/demo/demo.txt) in a real headless
Chromium against a real kivo --headless: every widget of the file is drawn where the file puts
it, bound to its variable, showing the variable's value, and follows values set over ZELP; the
radio head swaps its frequencies and the reset button zeroes the flashes. The variables page
leads to the list of panel files and on to a panel."""

import os

import kivo_browser
from kivo_browser import KivoTestCase, open_panel, parse_panel

KINDS = {"lamp", "toggle", "button", "knob", "display", "gauge", "lever", "label", "radio"}


class DemoPanel(KivoTestCase):
    def test_every_widget_of_the_demo_panel_is_drawn_bound_and_showing_its_value(self):
        source = kivo_browser.args().source
        with open(os.path.join(source, "data/demo/demo.txt"), encoding="utf-8") as f:
            script = f.read()
        with open(os.path.join(source, "data/demo/panels/demo.panel"), encoding="utf-8") as f:
            panel = f.read()
        k = self.start_kivo(script, {"panels/demo.panel": panel})
        b = self.browser()
        drawn = open_panel(b, k, "demo")

        items = parse_panel(panel)
        widgets = {fields["id"]: (kind, fields) for kind, fields in items if kind != "panel"}
        self.assertEqual({kind for kind, _ in widgets.values()}, KINDS,
                         "the demo shows every kind of widget")
        self.assertEqual(set(drawn), set(widgets))
        self.assertTrue(b.driver.execute_script("return document.getElementById('errors').hidden"))
        for wid, (kind, fields) in widgets.items():
            with self.subTest(widget=wid):
                got = drawn[wid]
                self.assertEqual(got["kind"], kind)
                self.assertEqual(got["var"], fields.get("var", fields.get("active")))
                self.assertIsNone(got["error"])
                self.assertTrue(got["shown"])
                self.assertEqual([got[c] for c in "xywh"], [int(fields[c]) for c in "xywh"])

        # The values the script holds, and values set over ZELP, shown by their widgets.
        def shown(wid, attribute="data-value"):
            return b.driver.execute_script(
                f"return document.querySelector('#surface [data-id=\"{wid}\"]')"
                f".getAttribute('{attribute}');")

        def wait_shown(wid, expected, attribute="data-value"):
            # expected: the text shown, or the texts that may be (a counter counts on)
            texts = expected if isinstance(expected, tuple) else (expected,)
            b.wait(lambda d: shown(wid, attribute) in texts, 10,
                   f"{wid} {attribute} in {texts} (it is {shown(wid, attribute)})")

        for wid, expected in (("lights", "0"), ("heading", "90"), ("throttle", "0"),
                              ("com1", "11850")):
            wait_shown(wid, expected)
        wait_shown("com1", "12170", "data-standby")
        zelp = self.zelp(k)
        zelp.watch(4, 9, 10)
        for number, wid, value, attribute, expected in (
                (6, "lights", 1, "data-position", "1"),
                (7, "heading", 270, "data-value", "270"),
                (8, "throttle", 40, "data-value", "40"),
                (10, "com1", 13250, "data-standby", "13250"),
                # FLASHES: the beacon counts on from the value set, once a second
                (4, "flashes", 12345, "data-value", tuple(str(v) for v in range(12345, 12400))),
                (4, "dial", 12345, "data-value", tuple(str(v) for v in range(12345, 12400)))):
            zelp.set(number, value)
            wait_shown(wid, expected, attribute)
        # The radio's swap button exchanges active and standby; the reset button zeroes FLASHES.
        b.driver.find_element("css selector", '[data-id="com1"] [data-part="swap"]').click()
        self.assertEqual((zelp.wait_value(9, 13250), zelp.wait_value(10, 11850)), (13250, 11850))
        wait_shown("com1", "13250")
        b.driver.find_element("css selector", '#surface [data-id="reset"]').click()
        self.assertEqual(zelp.wait_value(4, 0), 0)
        wait_shown("flashes", tuple(str(v) for v in range(0, 12)))

        # The beacon blinks: the lamp is lit exactly while its value is not 0, both states seen.
        # Both attributes are read in one call: between two calls the beacon may change.
        def lamp_state():
            return tuple(b.driver.execute_script(
                "const e = document.querySelector('#surface [data-id=\"beacon\"]');"
                "return [e.getAttribute('data-on'), e.getAttribute('data-value')];"))

        seen = set()
        for _ in range(2):
            for on in ("1", "0"):
                b.wait(lambda d: lamp_state()[0] == on, 10, f"the beacon's lamp {on}")
                lit, value = lamp_state()
                self.assertEqual(value != "0", lit == "1", (lit, value))
                seen.add(on)
        self.assertEqual(seen, {"0", "1"})


    def test_the_variables_page_leads_to_the_list_of_panels_and_on_to_a_panel(self):
        source = kivo_browser.args().source
        with open(os.path.join(source, "data/demo/demo.txt"), encoding="utf-8") as f:
            script = f.read()
        with open(os.path.join(source, "data/demo/panels/demo.panel"), encoding="utf-8") as f:
            panel = f.read()
        k = self.start_kivo(script, {"panels/demo.panel": panel,
                                     "panels/a_radio.panel": "panel width=400 height=300\n"})
        b = self.browser()
        b.driver.get(k.url("/"))
        b.driver.find_element("link text", "Panels").click()
        names = b.wait(lambda d: d.execute_script(
            "return [...document.querySelectorAll('#panel-list a')].map(a => a.textContent);"),
            15, "the list of panels")
        self.assertEqual(names, ["a_radio", "demo"])
        b.driver.find_element("css selector", "#panel-list a[href$='/demo']").click()
        b.wait(lambda d: d.current_url == k.url("/panel/demo") and d.execute_script(
            "return document.querySelector('#surface')?.dataset.loaded === '1';"),
            15, "the demo panel drawn")
        self.assertEqual(b.driver.execute_script(
            "return document.querySelector('#surface').dataset.widgets;"),
            str(sum(1 for kind, _ in parse_panel(panel) if kind != "panel")))


if __name__ == "__main__":
    kivo_browser.main()
