#pragma once
// The "Kestal" page: a scrolling column of four cards, one per part of the program, each with
// a picture, a name, a subtitle, a description and a link.

#include "ui/lookandfeel/LinkButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class KestalTabContent : public juce::Component
{
public:
    static constexpr int numProducts = 4;

    /** One card: the picture at the left, name and subtitle on top, the description beside
        the picture and the link at the bottom. */
    class ProductComponent : public juce::Component
    {
    public:
        ProductComponent(int productIndex, const juce::Image* picture, const juce::String& link);

        void paint(juce::Graphics& g) override;
        void resized() override;

        /** Lays the description out at a width; its height is then the layout's. */
        float layOutDescription(float width);
        float getDescriptionHeight() const { return layout.getHeight(); }
        juce::HyperlinkButton& getLink() { return link; }

    private:
        int index;
        const juce::Image* picture;
        LinkButton link;
        juce::AttributedString description;
        juce::TextLayout layout;
    };

    KestalTabContent();

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The height the four cards need at a width, with 20 pixels above, between and below. */
    int getHeightForWidth(int width);

    ProductComponent& getCard(int index) { return *cards[(size_t) index]; }

private:
    float tallestDescription() const;

    std::array<juce::Image, numProducts> pictures;
    std::array<std::unique_ptr<ProductComponent>, numProducts> cards;
};

class KestalTab : public juce::Viewport
{
public:
    KestalTab();
    ~KestalTab() override;

    void resized() override;

    KestalTabContent& getContent() { return content; }

private:
    KestalTabContent content;
};
