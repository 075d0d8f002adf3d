/*
 * Shows the product cards on a scrolling page. Every card has the height of the tallest wrapped
 * description plus a fixed band for its name, subtitle and link. The viewport's resized calls
 * getHeightForWidth, which lays out each description, before it sets the content's size. So when
 * the content's resized stacks the cards, tallestDescription reads fresh heights. Each card paints
 * its picture on the left and its text to the right of it, above a link placed near its bottom
 * edge.
 */
#include "ui/sponsor/KestalTab.h"

#include "ui/sponsor/Products.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float nameHeight = 21.0f;
constexpr float subtitleHeight = 16.0f;
constexpr float descriptionFontHeight = 18.0f;
// Below the description: name 21, subtitle 16, gaps 22 and 10, the link band 40 and 22.
constexpr float cardExtra = 21 + 16 + 22 + 10 + 40 + 22;
} // namespace

KestalTabContent::ProductComponent::ProductComponent(int productIndex, const juce::Image* image,
                                                     const juce::String& address)
    : index(productIndex), picture(image), link(address, address)
{
    link.setColour(juce::HyperlinkButton::textColourId, juce::Colour(0xcc1111ee));
    addAndMakeVisible(link);
    description.setText(getProduct(index).description);
    description.setFont(juce::Font(descriptionFontHeight));
    description.setColour(juce::Colours::black);
    description.setJustification(juce::Justification::left);
    description.setWordWrap(juce::AttributedString::byWord);
}

float KestalTabContent::ProductComponent::layOutDescription(float width)
{
    // The huge height limit lets the layout take all the wrapped lines, so getHeight is the full
    // text height.
    layout.createLayout(description, width, 10000000.0f);
    return layout.getHeight();
}

void KestalTabContent::ProductComponent::resized()
{
    // The height is set first because changeWidthToFitText measures with the font for the button's
    // current height; the link then sits 20 pixels above the bottom edge.
    link.setSize(link.getWidth(), 22);
    link.changeWidthToFitText();
    link.setTopLeftPosition((getWidth() - link.getWidth()) / 2, getHeight() - 42);
}

void KestalTabContent::ProductComponent::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colour(0xffe6e6e6));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 0.05f * (float) h);

    if (picture != nullptr && picture->isValid())
    {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // Fits the picture into a 280-wide box below the subtitle band, keeping its proportions;
        // an image that failed to load is skipped.
        g.drawImageWithin(*picture, 10, 57, 280, h - 77, juce::RectanglePlacement::centred);
    }

    const Product& product = getProduct(index);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(nameHeight, juce::Font::bold));
    g.drawText(product.name, 10, 20, w - 20, 21, juce::Justification::centred);
    g.setFont(juce::Font(subtitleHeight, juce::Font::bold));
    g.drawText(product.subtitle, 10, 41, w - 20, 21, juce::Justification::centred);

    // Centred vertically between y 67 and 5 pixels above the link, right of the picture.
    const int ownHeight = (int) layout.getHeight();
    const int y = 67 + (link.getY() - ownHeight - 72) / 2;
    layout.draw(g, juce::Rectangle<float>(310.0f, (float) y, layout.getWidth(), layout.getHeight()));
}

KestalTabContent::KestalTabContent()
{
    // All pictures are loaded before any card takes a pointer into `pictures`. The pointers stay
    // valid because the array is a member that lives as long as the cards.
    for (int i = 0; i < numProducts; ++i)
    {
        const Product& product = getProduct(i);
        pictures[(size_t) i] = juce::ImageCache::getFromMemory(product.picture, product.pictureSize);
    }
    for (int i = 0; i < numProducts; ++i)
    {
        cards[(size_t) i] = std::make_unique<ProductComponent>(i, &pictures[(size_t) i], getProduct(i).link);
        addAndMakeVisible(*cards[(size_t) i]);
    }
}

float KestalTabContent::tallestDescription() const
{
    float tallest = 0.0f;
    for (const auto& card : cards)
        tallest = std::max(tallest, card->getDescriptionHeight());
    return tallest;
}

int KestalTabContent::getHeightForWidth(int width)
{
    // For a width of 1000, min(600, 680) * 0.9 gives 540; this leaves room for the 310-pixel
    // picture column.
    const float textWidth = (float) std::min(600, width - 320) * 0.9f;
    for (auto& card : cards)
        card->layOutDescription(textWidth);
    // Sized for four cards: 20 above the first card and 20 after each make 4 * card + 100.
    return juce::roundToInt(4.0f * (tallestDescription() + cardExtra)) + 100;
}

void KestalTabContent::resized()
{
    const int cardHeight = juce::roundToInt(tallestDescription() + cardExtra);
    // Cards are at most 910 wide and keep a 10-pixel margin each side; at a width of 1200 they
    // start at x 145.
    const int cardWidth = std::min(getWidth() - 20, 910);
    const int x = (getWidth() - cardWidth) / 2;
    for (size_t k = 0; k < cards.size(); ++k)
        cards[k]->setBounds(x, 20 + (int) k * (cardHeight + 20), cardWidth, cardHeight);
}

void KestalTabContent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff404040));
}

KestalTab::KestalTab()
{
    // false: the content is a member, so the viewport must not delete it.
    setViewedComponent(&content, false);
}

KestalTab::~KestalTab()
{
    // Detaches the content before the member is destroyed, so the viewport never refers to it
    // afterwards.
    setViewedComponent(nullptr, false);
}

void KestalTab::resized()
{
    const int w = getWidth(), h = getHeight();
    const int contentHeight = std::max(content.getHeightForWidth(w), h);
    // A vertical scroll bar appears only when the content is taller than the view, so only then is
    // its thickness taken off the width.
    const int contentWidth = contentHeight > h ? w - getScrollBarThickness() : w;
    content.setSize(contentWidth, contentHeight);
    juce::Viewport::resized();
}
